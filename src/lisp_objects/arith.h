// Native entry points of integer and floating-point arithmetic, for the
// byte-code machine, the printer and other subsystems.
#pragma once

#include "lisp_objects/lisp.h"

// Bits of an arithcompare result; a NaN operand gives none of them.
enum comparison_bits : int
{
  CMP_EQUAL = 1,
  CMP_LESS = 2,
  CMP_GREATER = 4,
};

// Compare two numbers or markers exactly, whatever their kinds.
int arithcompare (lisp_value num1, lisp_value num2);

// Write the decimal digits of V backwards so that they end just before END;
// return a pointer to the first character.  No NUL is written.
char *fixnum_to_string (intmax_t v, char *buf, char *end);

// Room for the decimal text of any 64-bit integer with its sign.
constexpr int INT_BUFSIZE_BOUND_INTMAX = 21;

// The exact power BASE**EXP for an integer BASE and a non-negative integer EXP.
lisp_value expt_integer (lisp_value base, lisp_value exp);

// Integers for native code from a Lisp integer, an integral float, or a
// cons of integers (HI MID . LO) or (HI . LO); signal an error otherwise.
uintmax_t cons_to_unsigned (lisp_value c, uintmax_t max);
intmax_t cons_to_signed (lisp_value c, intmax_t min, intmax_t max);

// A number (not a marker) as a double; wrong-type-argument numberp otherwise.
double extract_float (lisp_value num);

// The floating case of `mod': the result has the sign of Y.
lisp_value fmod_float (lisp_value x, lisp_value y);
