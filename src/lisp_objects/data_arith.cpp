// Arithmetic, comparison and bit operations on numbers, and the element
// accessors of arrays and bool-vectors.
//
// Integers are always normalised: a result in the fixnum range is a
// fixnum.  The common cases (fixnum operands whose result fits in 64 bits)
// never allocate; wider results go through the scratch GMP registers and
// only the final value is boxed.

#include <algorithm>
#include <bit>
#include <cmath>

#include "lisp_objects/arith.h"
#include "lisp_objects/bignum.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "lisp_library/fns_string.h"

// ---- Operands ----

static inline lisp_marker *
xmarker (lisp_value m)
{
  return XPSEUDO<lisp_marker, PVEC_MARKER> (m);
}

// A marker's character position as a fixnum.
static lisp_value
marker_position_value (lisp_value marker)
{
  lisp_marker *m = xmarker (marker);
  if (!m->buffer)
    error ("Marker does not point anywhere");
  return make_fixnum (m->charpos);
}

static inline lisp_value
check_number_coerce_marker (lisp_value x)
{
  if (MARKERP (x))
    return marker_position_value (x);
  CHECK_TYPE (NUMBERP (x), Qnumber_or_marker_p, x);
  return x;
}

static inline lisp_value
check_integer_coerce_marker (lisp_value x)
{
  if (MARKERP (x))
    return marker_position_value (x);
  CHECK_TYPE (INTEGERP (x), Qinteger_or_marker_p, x);
  return x;
}

// The value of the number X as a double (a bignum correctly rounded).
static inline double
xfloatint (lisp_value x)
{
  return (FIXNUMP (x) ? double (XFIXNUM (x))
          : FLOATP (x) ? XFLOAT_DATA (x)
          : bignum_to_double (x));
}

double
extract_float (lisp_value num)
{
  CHECK_NUMBER (num);
  return xfloatint (num);
}

// ---- The arithmetic driver ----

enum arithop : int
{
  Aadd,
  Asub,
  Amult,
  Adiv,
  Alogand,
  Alogior,
  Alogxor,
};

static bool
floating_point_op (arithop code)
{
  return code <= Adiv;
}

// Continue operation CODE in floating point.  ACCUM holds the value of the
// arguments before ARGNUM and NEXT the value of argument ARGNUM (when
// ARGNUM is 0, NEXT starts the accumulation).
static lisp_value
floatop_arith_driver (arithop code, ptrdiff_t nargs, lisp_value *args,
                      ptrdiff_t argnum, double accum, double next)
{
  for (;;)
    {
      if (argnum == 0)
        accum = next;
      else
        switch (code)
          {
          case Aadd: accum += next; break;
          case Asub: accum -= next; break;
          case Amult: accum *= next; break;
          case Adiv: accum /= next; break;
          default: tolva_abort ();
          }
      if (++argnum == nargs)
        return make_float (accum);
      next = xfloatint (check_number_coerce_marker (args[argnum]));
    }
}

// Continue CODE with bignums: register 0 holds the exact value of the
// arguments before ARGNUM, and NEXT is argument ARGNUM, validated.
static lisp_value
bignum_arith_driver (arithop code, ptrdiff_t nargs, lisp_value *args,
                     ptrdiff_t argnum, lisp_value next)
{
  for (;;)
    {
      if (FLOATP (next))
        {
          if (!floating_point_op (code))
            wrong_type_argument (Qinteger_or_marker_p, next);
          return floatop_arith_driver (code, nargs, args, argnum,
                                       mpz_get_d_rounded (mpz[0]), XFLOAT_DATA (next));
        }
      const __mpz_struct *b = bignum_integer (&mpz[1], next);
      switch (code)
        {
        case Aadd: mpz_add (mpz[0], mpz[0], b); break;
        case Asub: mpz_sub (mpz[0], mpz[0], b); break;
        case Amult: tolva_mpz_mul (mpz[0], mpz[0], b); break;
        case Adiv:
          if (mpz_sgn (b) == 0)
            xsignal0 (Qarith_error);
          mpz_tdiv_q (mpz[0], mpz[0], b);
          break;
        case Alogand: mpz_and (mpz[0], mpz[0], b); break;
        case Alogior: mpz_ior (mpz[0], mpz[0], b); break;
        case Alogxor: mpz_xor (mpz[0], mpz[0], b); break;
        }
      if (++argnum == nargs)
        return make_integer_mpz ();
      next = check_number_coerce_marker (args[argnum]);
    }
}

// Apply CODE to the NARGS >= 2 arguments ARGS, whose first is already
// validated as VAL.  Fixnums accumulate in a native integer until a result
// leaves 64 bits or a wide bignum or a float turns up.
static lisp_value
arith_driver (arithop code, ptrdiff_t nargs, lisp_value *args, lisp_value val)
{
  eassert (nargs >= 2);
  if (FLOATP (val))
    {
      if (!floating_point_op (code))
        wrong_type_argument (Qinteger_or_marker_p, val);
      return floatop_arith_driver (code, nargs, args, 0, 0, XFLOAT_DATA (val));
    }
  if (BIGNUMP (val))
    {
      mpz_set (mpz[0], xbignum_val (val));
      return bignum_arith_driver (code, nargs, args, 1, check_number_coerce_marker (args[1]));
    }

  intmax_t accum = XFIXNUM (val);
  for (ptrdiff_t argnum = 1; ; argnum++)
    {
      if (argnum == nargs)
        return make_int (accum);
      lisp_value next = check_number_coerce_marker (args[argnum]);
      intmax_t v;
      if (FIXNUMP (next))
        v = XFIXNUM (next);
      else if (BIGNUMP (next) && (v = bignum_to_intmax (next)) != 0)
        ;
      else
        {
          if (FLOATP (next))
            {
              if (!floating_point_op (code))
                wrong_type_argument (Qinteger_or_marker_p, next);
              return floatop_arith_driver (code, nargs, args, argnum, double (accum),
                                           XFLOAT_DATA (next));
            }
          mpz_set_intmax (mpz[0], accum);
          return bignum_arith_driver (code, nargs, args, argnum, next);
        }
      intmax_t r;
      bool overflow;
      switch (code)
        {
        case Aadd: overflow = __builtin_add_overflow (accum, v, &r); break;
        case Asub: overflow = __builtin_sub_overflow (accum, v, &r); break;
        case Amult: overflow = __builtin_mul_overflow (accum, v, &r); break;
        case Adiv:
          if (v == 0)
            xsignal0 (Qarith_error);
          overflow = v == -1 && accum == INTMAX_MIN;
          r = overflow ? 0 : accum / v;
          break;
        case Alogand: overflow = false; r = accum & v; break;
        case Alogior: overflow = false; r = accum | v; break;
        case Alogxor: overflow = false; r = accum ^ v; break;
        default: tolva_abort ();
        }
      if (overflow)
        {
          mpz_set_intmax (mpz[0], accum);
          return bignum_arith_driver (code, nargs, args, argnum, next);
        }
      accum = r;
    }
}

// ---- Arithmetic primitives ----

DEFUN ("+", Fplus, Splus, 0, MANY, 0,
       doc: /* Return sum of any number of arguments, which are numbers or markers.
usage: (+ &rest NUMBERS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return make_fixnum (0);
  lisp_value a = check_number_coerce_marker (args[0]);
  if (nargs == 1)
    return a;
  if (nargs == 2 && FIXNUMP (a) && FIXNUMP (args[1]))
    return make_int (XFIXNUM (a) + XFIXNUM (args[1]));
  return arith_driver (Aadd, nargs, args, a);
}

DEFUN ("-", Fminus, Sminus, 0, MANY, 0,
       doc: /* Negate number or subtract numbers or markers and return the result.
With one arg, negates it.  With more than one arg,
subtracts all but the first from the first.
usage: (- &optional NUMBER-OR-MARKER &rest MORE-NUMBERS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return make_fixnum (0);
  lisp_value a = check_number_coerce_marker (args[0]);
  if (nargs == 1)
    {
      if (FIXNUMP (a))
        return make_int (-XFIXNUM (a));
      if (FLOATP (a))
        return make_float (-XFLOAT_DATA (a));
      mpz_neg (mpz[0], xbignum_val (a));
      return make_integer_mpz ();
    }
  if (nargs == 2 && FIXNUMP (a) && FIXNUMP (args[1]))
    return make_int (XFIXNUM (a) - XFIXNUM (args[1]));
  return arith_driver (Asub, nargs, args, a);
}

DEFUN ("*", Ftimes, Stimes, 0, MANY, 0,
       doc: /* Return product of any number of arguments, which are numbers or markers.
usage: (* &rest NUMBERS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return make_fixnum (1);
  lisp_value a = check_number_coerce_marker (args[0]);
  if (nargs == 1)
    return a;
  intmax_t r;
  if (nargs == 2 && FIXNUMP (a) && FIXNUMP (args[1])
      && !__builtin_mul_overflow (XFIXNUM (a), XFIXNUM (args[1]), &r))
    return make_int (r);
  return arith_driver (Amult, nargs, args, a);
}

DEFUN ("/", Fquo, Squo, 1, MANY, 0,
       doc: /* Divide number by divisors and return the result.
With two or more arguments, return first argument divided by the rest.
With one argument, return 1 divided by the argument.
The arguments must be numbers or markers.
usage: (/ NUMBER &rest DIVISORS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value a = check_number_coerce_marker (args[0]);
  if (nargs == 1)
    {
      if (FLOATP (a))
        return make_float (1.0 / XFLOAT_DATA (a));
      if (FIXNUMP (a))
        {
          intmax_t v = XFIXNUM (a);
          if (v == 0)
            xsignal0 (Qarith_error);
          return make_fixnum (v == 1 || v == -1 ? v : 0);
        }
      return make_fixnum (0);
    }
  // A float from the third argument on makes the whole division floating,
  // so that no intermediate integer quotient is truncated.
  for (ptrdiff_t i = 2; i < nargs; i++)
    if (FLOATP (args[i]))
      return floatop_arith_driver (Adiv, nargs, args, 0, 0, xfloatint (a));
  return arith_driver (Adiv, nargs, args, a);
}

// The remainder of NUM by DEN (integers), with the sign of NUM; with
// MODULO, with the sign of DEN instead.
static lisp_value
integer_remainder (lisp_value num, lisp_value den, bool modulo)
{
  if (FIXNUMP (den))
    {
      intmax_t d = XFIXNUM (den);
      if (d == 0)
        xsignal0 (Qarith_error);
      intmax_t r;
      if (FIXNUMP (num))
        r = XFIXNUM (num) % d;
      else
        {
          uintmax_t ad = d < 0 ? -uintmax_t (d) : uintmax_t (d);
          r = intmax_t (mpz_tdiv_ui (xbignum_val (num), ad));
          if (mpz_sgn (xbignum_val (num)) < 0)
            r = -r;
        }
      if (modulo && r != 0 && (r < 0) != (d < 0))
        r += d;
      return make_fixnum (r);
    }
  const __mpz_struct *d = xbignum_val (den);
  mpz_tdiv_r (mpz[0], bignum_integer (&mpz[1], num), d);
  if (modulo && mpz_sgn (mpz[0]) != 0 && mpz_sgn (mpz[0]) != mpz_sgn (d))
    mpz_add (mpz[0], mpz[0], d);
  return make_integer_mpz ();
}

DEFUN ("%", Frem, Srem, 2, 2, 0,
       doc: /* Return remainder of X divided by Y.
Both must be integers or markers.  */)
  (lisp_value x, lisp_value y)
{
  x = check_integer_coerce_marker (x);
  y = check_integer_coerce_marker (y);
  return integer_remainder (x, y, false);
}

DEFUN ("mod", Fmod, Smod, 2, 2, 0,
       doc: /* Return X modulo Y.
The result falls between zero (inclusive) and Y (exclusive).
Both X and Y must be numbers or markers.  */)
  (lisp_value x, lisp_value y)
{
  x = check_number_coerce_marker (x);
  y = check_number_coerce_marker (y);
  if (FLOATP (x) || FLOATP (y))
    return fmod_float (x, y);
  return integer_remainder (x, y, true);
}

// ---- Comparison ----

int
arithcompare (lisp_value num1, lisp_value num2)
{
  num1 = check_number_coerce_marker (num1);
  num2 = check_number_coerce_marker (num2);

  if (FIXNUMP (num1) && FIXNUMP (num2))
    {
      intmax_t i1 = XFIXNUM (num1), i2 = XFIXNUM (num2);
      return i1 < i2 ? CMP_LESS : i1 > i2 ? CMP_GREATER : CMP_EQUAL;
    }
  if (FLOATP (num1) && FLOATP (num2))
    {
      double f1 = XFLOAT_DATA (num1), f2 = XFLOAT_DATA (num2);
      return f1 < f2 ? CMP_LESS : f1 > f2 ? CMP_GREATER : f1 == f2 ? CMP_EQUAL : 0;
    }
  if (FLOATP (num1) || FLOATP (num2))
    {
      bool swapped = !FLOATP (num1);
      double f = XFLOAT_DATA (swapped ? num2 : num1);
      lisp_value i = swapped ? num1 : num2;
      int result;
      if (std::isnan (f))
        return 0;
      if (FIXNUMP (i))
        {
          // Compare as doubles; when they are equal the double is an integer
          // in the fixnum range, so compare exactly as integers.
          double fi = double (XFIXNUM (i));
          if (f != fi)
            result = f < fi ? CMP_LESS : CMP_GREATER;
          else
            {
              intmax_t fint = intmax_t (f), ii = XFIXNUM (i);
              result = fint < ii ? CMP_LESS : fint > ii ? CMP_GREATER : CMP_EQUAL;
            }
        }
      else
        {
          int c = mpz_cmp_d (xbignum_val (i), f);
          result = c > 0 ? CMP_LESS : c < 0 ? CMP_GREATER : CMP_EQUAL;
        }
      if (swapped && result != CMP_EQUAL)
        result ^= CMP_LESS | CMP_GREATER;
      return result;
    }
  // At least one bignum, which lies outside the fixnum range.
  int c = (BIGNUMP (num1) && BIGNUMP (num2)
           ? mpz_cmp (xbignum_val (num1), xbignum_val (num2))
           : BIGNUMP (num1) ? mpz_sgn (xbignum_val (num1))
           : -mpz_sgn (xbignum_val (num2)));
  return c < 0 ? CMP_LESS : c > 0 ? CMP_GREATER : CMP_EQUAL;
}

// t when every adjacent pair of ARGS has one of the comparison bits MASK;
// stops at the first pair that fails.
static lisp_value
arithcompare_driver (ptrdiff_t nargs, lisp_value *args, int mask)
{
  for (ptrdiff_t i = 1; i < nargs; i++)
    if (!(arithcompare (args[i - 1], args[i]) & mask))
      return Qnil;
  return Qt;
}

DEFUN ("=", Feqlsign, Seqlsign, 1, MANY, 0,
       doc: /* Return t if args, all numbers or markers, are equal.
usage: (= NUMBER-OR-MARKER &rest NUMBERS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 2 && FIXNUMP (args[0]) && FIXNUMP (args[1]))
    return args[0] == args[1] ? Qt : Qnil;
  return arithcompare_driver (nargs, args, CMP_EQUAL);
}

DEFUN ("<", Flss, Slss, 1, MANY, 0,
       doc: /* Return t if each arg (a number or marker), is less than the next arg.
usage: (< NUMBER-OR-MARKER &rest NUMBERS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 2 && FIXNUMP (args[0]) && FIXNUMP (args[1]))
    return XFIXNUM (args[0]) < XFIXNUM (args[1]) ? Qt : Qnil;
  return arithcompare_driver (nargs, args, CMP_LESS);
}

DEFUN (">", Fgtr, Sgtr, 1, MANY, 0,
       doc: /* Return t if each arg (a number or marker) is greater than the next arg.
usage: (> NUMBER-OR-MARKER &rest NUMBERS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 2 && FIXNUMP (args[0]) && FIXNUMP (args[1]))
    return XFIXNUM (args[0]) > XFIXNUM (args[1]) ? Qt : Qnil;
  return arithcompare_driver (nargs, args, CMP_GREATER);
}

DEFUN ("<=", Fleq, Sleq, 1, MANY, 0,
       doc: /* Return t if each arg (a number or marker) is less than or equal to the next.
usage: (<= NUMBER-OR-MARKER &rest NUMBERS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 2 && FIXNUMP (args[0]) && FIXNUMP (args[1]))
    return XFIXNUM (args[0]) <= XFIXNUM (args[1]) ? Qt : Qnil;
  return arithcompare_driver (nargs, args, CMP_LESS | CMP_EQUAL);
}

DEFUN (">=", Fgeq, Sgeq, 1, MANY, 0,
       doc: /* Return t if each arg (a number or marker) is greater than or equal to the next.
usage: (>= NUMBER-OR-MARKER &rest NUMBERS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 2 && FIXNUMP (args[0]) && FIXNUMP (args[1]))
    return XFIXNUM (args[0]) >= XFIXNUM (args[1]) ? Qt : Qnil;
  return arithcompare_driver (nargs, args, CMP_GREATER | CMP_EQUAL);
}

DEFUN ("/=", Fneq, Sneq, 2, 2, 0,
       doc: /* Return t if first arg is not equal to second arg.  Both must be numbers or markers.  */)
  (lisp_value num1, lisp_value num2)
{
  return arithcompare (num1, num2) & CMP_EQUAL ? Qnil : Qt;
}

// The largest (COMPARISON CMP_GREATER) or smallest (CMP_LESS) of ARGS; a
// NaN met on the way is returned at once.  The result is never a marker.
static lisp_value
minmax_driver (ptrdiff_t nargs, lisp_value *args, int comparison)
{
  lisp_value accum = check_number_coerce_marker (args[0]);
  for (ptrdiff_t i = 1; i < nargs; i++)
    {
      lisp_value val = check_number_coerce_marker (args[i]);
      if (arithcompare (val, accum) & comparison)
        accum = val;
      else if (FLOATP (val) && std::isnan (XFLOAT_DATA (val)))
        return val;
    }
  return accum;
}

DEFUN ("max", Fmax, Smax, 1, MANY, 0,
       doc: /* Return largest of all the arguments (which must be numbers or markers).
The value is always a number; markers are converted to numbers.
usage: (max NUMBER-OR-MARKER &rest NUMBERS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return minmax_driver (nargs, args, CMP_GREATER);
}

DEFUN ("min", Fmin, Smin, 1, MANY, 0,
       doc: /* Return smallest of all the arguments (which must be numbers or markers).
The value is always a number; markers are converted to numbers.
usage: (min NUMBER-OR-MARKER &rest NUMBERS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return minmax_driver (nargs, args, CMP_LESS);
}

// ---- Bit operations ----

DEFUN ("logand", Flogand, Slogand, 0, MANY, 0,
       doc: /* Return bitwise-and of all the arguments.
Arguments may be integers, or markers converted to integers.
usage: (logand &rest INTS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return make_fixnum (-1);
  lisp_value a = check_integer_coerce_marker (args[0]);
  return nargs == 1 ? a : arith_driver (Alogand, nargs, args, a);
}

DEFUN ("logior", Flogior, Slogior, 0, MANY, 0,
       doc: /* Return bitwise-or of all the arguments.
Arguments may be integers, or markers converted to integers.
usage: (logior &rest INTS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return make_fixnum (0);
  lisp_value a = check_integer_coerce_marker (args[0]);
  return nargs == 1 ? a : arith_driver (Alogior, nargs, args, a);
}

DEFUN ("logxor", Flogxor, Slogxor, 0, MANY, 0,
       doc: /* Return bitwise-exclusive-or of all the arguments.
Arguments may be integers, or markers converted to integers.
usage: (logxor &rest INTS-OR-MARKERS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return make_fixnum (0);
  lisp_value a = check_integer_coerce_marker (args[0]);
  return nargs == 1 ? a : arith_driver (Alogxor, nargs, args, a);
}

DEFUN ("logcount", Flogcount, Slogcount, 1, 1, 0,
       doc: /* Return population count of VALUE.
This is the number of one bits in the two's complement representation
of VALUE.  If VALUE is negative, return the number of zero bits in the
representation.  */)
  (lisp_value value)
{
  CHECK_INTEGER (value);
  if (FIXNUMP (value))
    {
      intmax_t v = XFIXNUM (value);
      return make_fixnum (std::popcount (uintmax_t (v < 0 ? ~v : v)));
    }
  const __mpz_struct *z = xbignum_val (value);
  if (mpz_sgn (z) < 0)
    {
      mpz_com (mpz[0], z);
      return make_uint (mpz_popcount (mpz[0]));
    }
  return make_uint (mpz_popcount (z));
}

DEFUN ("ash", Fash, Sash, 2, 2, 0,
       doc: /* Return integer VALUE with its bits shifted left by COUNT bit positions.
If COUNT is negative, shift VALUE to the right instead.
VALUE and COUNT must be integers.
Mathematically, the return value is VALUE multiplied by 2 to the
power of COUNT, rounded down.  */)
  (lisp_value value, lisp_value count)
{
  CHECK_INTEGER (value);
  CHECK_INTEGER (count);

  if (!FIXNUMP (count))
    {
      if (BASE_EQ (value, make_fixnum (0)))
        return value;
      if (mpz_sgn (xbignum_val (count)) > 0)
        xsignal0 (Qoverflow_error);
      // A bignum right shift leaves only the sign.
      bool negative = FIXNUMP (value) ? XFIXNUM (value) < 0
                                      : mpz_sgn (xbignum_val (value)) < 0;
      return make_fixnum (negative ? -1 : 0);
    }

  intmax_t shift = XFIXNUM (count);
  if (shift == 0)
    return value;
  if (shift < 0)
    {
      if (FIXNUMP (value))
        {
          intmax_t v = XFIXNUM (value);
          return make_fixnum (shift <= -64 ? (v < 0 ? -1 : 0) : v >> -shift);
        }
      mpz_fdiv_q_2exp (mpz[0], xbignum_val (value), uintmax_t (-shift));
      return make_integer_mpz ();
    }

  if (BASE_EQ (value, make_fixnum (0)))
    return value;
  if (FIXNUMP (value))
    {
      // A small shift of a fixnum stays within 64 bits.
      intmax_t v = XFIXNUM (value);
      if (shift < 62 && std::bit_width (uintmax_t (v < 0 ? ~v : v)) + shift < 63)
        return make_int (intmax_t (uintmax_t (v) << shift));
    }
  const __mpz_struct *z = bignum_integer (&mpz[1], value);
  // The result needs at least this many bits: refuse it before computing it.
  if (integer_width_exceeded (mpz_sizeinbase (z, 2) + uintmax_t (shift)))
    xsignal0 (Qoverflow_error);
  tolva_mpz_mul_2exp (mpz[0], z, uintmax_t (shift));
  return make_integer_mpz ();
}

DEFUN ("lognot", Flognot, Slognot, 1, 1, 0,
       doc: /* Return the bitwise complement of NUMBER.  NUMBER must be an integer.  */)
  (lisp_value number)
{
  CHECK_INTEGER (number);
  if (FIXNUMP (number))
    return make_fixnum (~XFIXNUM (number));
  mpz_com (mpz[0], xbignum_val (number));
  return make_integer_mpz ();
}

// ---- Increment and decrement ----

DEFUN ("1+", Fadd1, Sadd1, 1, 1, 0,
       doc: /* Return NUMBER plus one.  NUMBER may be a number or a marker.
Markers are converted to integers.  */)
  (lisp_value number)
{
  number = check_number_coerce_marker (number);
  if (FIXNUMP (number))
    return make_int (XFIXNUM (number) + 1);
  if (FLOATP (number))
    return make_float (XFLOAT_DATA (number) + 1);
  mpz_add_ui (mpz[0], xbignum_val (number), 1);
  return make_integer_mpz ();
}

DEFUN ("1-", Fsub1, Ssub1, 1, 1, 0,
       doc: /* Return NUMBER minus one.  NUMBER may be a number or a marker.
Markers are converted to integers.  */)
  (lisp_value number)
{
  number = check_number_coerce_marker (number);
  if (FIXNUMP (number))
    return make_int (XFIXNUM (number) - 1);
  if (FLOATP (number))
    return make_float (XFLOAT_DATA (number) - 1);
  mpz_sub_ui (mpz[0], xbignum_val (number), 1);
  return make_integer_mpz ();
}

// ---- Exact powers ----

lisp_value
expt_integer (lisp_value base, lisp_value exp)
{
  if (BASE_EQ (base, make_fixnum (1)))
    return base;
  if (BASE_EQ (base, make_fixnum (-1)))
    {
      bool odd = FIXNUMP (exp) ? XFIXNUM (exp) & 1 : mpz_odd_p (xbignum_val (exp));
      return make_fixnum (odd ? -1 : 1);
    }
  if (BASE_EQ (base, make_fixnum (0)))
    return make_fixnum (BASE_EQ (exp, make_fixnum (0)));

  uintmax_t e;
  if (FIXNUMP (exp))
    e = uintmax_t (XFIXNUM (exp));
  else if (!mpz_to_uintmax (xbignum_val (exp), &e))
    xsignal0 (Qoverflow_error);
  const __mpz_struct *b = bignum_integer (&mpz[1], base);
  // |BASE| >= 2, so the power has at least (bits - 1) * E + 1 bits: refuse
  // a result that integer-width would refuse before computing it.
  uintmax_t bits = mpz_sizeinbase (b, 2);
  uintmax_t min_bits;
  if (__builtin_mul_overflow (bits - 1, e, &min_bits) || integer_width_exceeded (min_bits + 1))
    xsignal0 (Qoverflow_error);
  tolva_mpz_pow_ui (mpz[0], b, e);
  return make_integer_mpz ();
}

// ---- Numbers as text ----

char *
fixnum_to_string (intmax_t v, char *buf, char *end)
{
  char *p = end;
  uintmax_t u = v < 0 ? -uintmax_t (v) : uintmax_t (v);
  do
    {
      *--p = char ('0' + u % 10);
      u /= 10;
    }
  while (u != 0);
  if (v < 0)
    *--p = '-';
  eassert (buf <= p);
  return p;
}

DEFUN ("number-to-string", Fnumber_to_string, Snumber_to_string, 1, 1, 0,
       doc: /* Return the decimal representation of NUMBER as a string.
Uses a minus sign if negative.
NUMBER may be an integer or a floating point number.  */)
  (lisp_value number)
{
  CHECK_NUMBER (number);
  if (FIXNUMP (number))
    {
      char buf[INT_BUFSIZE_BOUND_INTMAX];
      char *end = buf + sizeof buf;
      char *p = fixnum_to_string (XFIXNUM (number), buf, end);
      return make_unibyte_string (p, end - p);
    }
  if (BIGNUMP (number))
    return bignum_to_string (number, 10);
  char buf[FLOAT_TO_STRING_BUFSIZE];
  int len = float_to_string (buf, XFLOAT_DATA (number));
  return make_unibyte_string (buf, len);
}

DEFUN ("string-to-number", Fstring_to_number, Sstring_to_number, 1, 2, 0,
       doc: /* Parse STRING as a decimal number and return the number.
Ignore leading spaces and tabs, and all trailing chars.  Return 0 if
STRING cannot be parsed as an integer or floating point number.

If BASE, interpret STRING as a number in that base.  If BASE isn't
present, base 10 is used.  BASE must be between 2 and 16 (inclusive).
If the base used is not 10, STRING is always parsed as an integer.  */)
  (lisp_value string, lisp_value base)
{
  CHECK_STRING (string);
  int b = 10;
  if (!NILP (base))
    {
      CHECK_FIXNUM (base);
      if (!(2 <= XFIXNUM (base) && XFIXNUM (base) <= 16))
        xsignal1 (Qargs_out_of_range, base);
      b = int (XFIXNUM (base));
    }
  const char *p = SSDATA (string);
  while (*p == ' ' || *p == '\t')
    p++;
  lisp_value val = string_to_number (p, b, nullptr);
  return NILP (val) ? make_fixnum (0) : val;
}

DEFUN ("byteorder", Fbyteorder, Sbyteorder, 0, 0, 0,
       doc: /* Return the byteorder for the machine.
Returns 66 (ASCII uppercase B) for big endian machines or 108 (ASCII
lowercase l) for small endian machines.  */)
  (void)
{
  static_assert (std::endian::native == std::endian::little);
  return make_fixnum ('l');
}

// ---- Integers for native code ----

[[noreturn]] static void
not_an_integer_form (void)
{
  error ("Not an in-range integer, integral float, or cons of integers");
}

// The value of a cons (HI MID . LO) or (HI . LO) / (HI LO ...), with HI's
// bounds given for the two forms; false when C has neither form.
static bool
cons_to_integer (lisp_value c, intmax_t hi3_min, intmax_t hi3_max,
                 intmax_t hi4_min, intmax_t hi4_max, intmax_t *value)
{
  lisp_value hi = XCAR (c), rest = XCDR (c);
  if (!FIXNUMP (hi))
    return false;
  intmax_t h = XFIXNUM (hi);
  if (CONSP (rest) && FIXNATP (XCAR (rest)) && XFIXNAT (XCAR (rest)) < (1 << 24)
      && FIXNATP (XCDR (rest)) && XFIXNAT (XCDR (rest)) < (1 << 16)
      && hi3_min <= h && h <= hi3_max)
    {
      *value = h * (INTMAX_C (1) << 40) + XFIXNAT (XCAR (rest)) * (1 << 16) + XFIXNAT (XCDR (rest));
      return true;
    }
  lisp_value lo = CONSP (rest) ? XCAR (rest) : rest;
  if (FIXNATP (lo) && XFIXNAT (lo) < (1 << 16) && hi4_min <= h && h <= hi4_max)
    {
      *value = h * (1 << 16) + XFIXNAT (lo);
      return true;
    }
  return false;
}

uintmax_t
cons_to_unsigned (lisp_value c, uintmax_t max)
{
  uintmax_t val = 0;
  bool valid = false;
  if (FLOATP (c))
    {
      double d = XFLOAT_DATA (c);
      if (0 <= d && d < 0x1p64)
        {
          val = uintmax_t (d);
          valid = double (val) == d;
        }
    }
  else if (FIXNUMP (c))
    {
      valid = XFIXNUM (c) >= 0;
      val = uintmax_t (XFIXNUM (c));
    }
  else if (BIGNUMP (c))
    valid = mpz_to_uintmax (xbignum_val (c), &val);
  else if (CONSP (c))
    {
      intmax_t v;
      valid = cons_to_integer (c, 0, (1 << 24) - 1, 0, (INTMAX_C (1) << 48) - 1, &v);
      val = uintmax_t (v);
    }
  if (!valid || val > max)
    not_an_integer_form ();
  return val;
}

intmax_t
cons_to_signed (lisp_value c, intmax_t min, intmax_t max)
{
  intmax_t val = 0;
  bool valid = false;
  if (FLOATP (c))
    {
      double d = XFLOAT_DATA (c);
      if (-0x1p63 <= d && d < 0x1p63)
        {
          val = intmax_t (d);
          valid = double (val) == d;
        }
    }
  else if (FIXNUMP (c))
    {
      val = XFIXNUM (c);
      valid = true;
    }
  else if (BIGNUMP (c))
    valid = mpz_to_intmax (xbignum_val (c), &val);
  else if (CONSP (c))
    valid = cons_to_integer (c, -(1 << 23), (1 << 23) - 1,
                             -(INTMAX_C (1) << 47), (INTMAX_C (1) << 47) - 1, &val);
  if (!valid || val < min || val > max)
    not_an_integer_form ();
  return val;
}

// ---- Multibyte characters in strings ----

// Byte length of the multibyte sequence that starts with LEAD.
static inline int
multibyte_length_by_head (unsigned char lead)
{
  return (lead < 0x80 ? 1 : !(lead & 0x20) ? 2 : !(lead & 0x10) ? 3 : !(lead & 0x08) ? 4 : 5);
}

// The start and end of the program image's read-only part (code, literals
// and relocated constants), from the linker and the C start-up files.
extern "C" const char __executable_start[];
extern "C" const char __data_start[];

// Whether STRING's bytes must never be written: pure storage, a program
// literal (wherever its header lives, also after a dump load), the pinned
// code of a compiled function (checked once, then run without checks), or
// bytes inside the program's read-only image (a literal that was later
// pinned).
static bool
string_read_only_p (lisp_value string)
{
  const lisp_string *s = XSTRING (string);
  if (PURE_P (s) || s->nbytes == -2 || s->nbytes == -3)
    return true;
  const char *data = reinterpret_cast<const char *> (s->data);
  return __executable_start <= data && data < __data_start;
}

// ---- aref and aset ----

static inline bool
bool_vector_index_ok (lisp_value bv, intmax_t i)
{
  return 0 <= i && i < bool_vector_size (bv);
}

DEFUN ("aref", Faref, Saref, 2, 2, 0,
       doc: /* Return the element of ARRAY at index IDX.
ARRAY may be a vector, a string, a char-table, a bool-vector, a record,
or a byte-code object.  IDX starts at 0.  */)
  (lisp_value array, lisp_value idx)
{
  CHECK_FIXNUM (idx);
  intmax_t i = XFIXNUM (idx);

  if (STRINGP (array))
    {
      if (i < 0 || i >= SCHARS (array))
        args_out_of_range (array, idx);
      if (!STRING_MULTIBYTE (array))
        return make_fixnum (SREF (array, i));
      ptrdiff_t byte = string_char_to_byte (array, i);
      int len;
      return make_fixnum (string_char (SDATA (array) + byte, &len));
    }
  if (!VECTORLIKEP (array))
    wrong_type_argument (Qarrayp, array);
  if (BOOL_VECTOR_P (array))
    {
      if (!bool_vector_index_ok (array, i))
        args_out_of_range (array, idx);
      return bool_vector_bitref (array, i) ? Qt : Qnil;
    }
  if (CHAR_TABLE_P (array))
    {
      CHECK_CHARACTER (idx);
      return i < 0x80 ? CHAR_TABLE_REF_ASCII (array, int (i)) : char_table_ref (array, int (i));
    }
  if (!(VECTORP (array) || RECORDP (array) || CLOSUREP (array)))
    wrong_type_argument (Qarrayp, array);
  if (i < 0 || i >= ASIZE (array))
    args_out_of_range (array, idx);
  return AREF (array, i);
}

// Store character NEWELT at index IDX of STRING, re-encoding the string's
// bytes when the character's length changes.
static void
aset_string (lisp_value string, lisp_value idx, lisp_value newelt)
{
  if (string_read_only_p (string))
    pure_write_error (string);
  intmax_t i = XFIXNUM (idx);
  if (i < 0 || i >= SCHARS (string))
    args_out_of_range (string, idx);
  CHECK_CHARACTER (newelt);
  int c = int (XFIXNUM (newelt));

  ptrdiff_t byte;
  int old_len;
  if (STRING_MULTIBYTE (string))
    {
      byte = string_char_to_byte (string, i);
      old_len = multibyte_length_by_head (SREF (string, byte));
    }
  else if (c < 0x100)
    {
      SSET (string, i, c);
      return;
    }
  else
    {
      // Only pure ASCII can become multibyte in place.
      const unsigned char *p = SDATA (string);
      for (int64_t k = 0, n = SCHARS (string); k < n; k++)
        if (p[k] >= 0x80)
          args_out_of_range (string, newelt);
      XSTRING (string)->nbytes = SCHARS (string);
      byte = i;
      old_len = 1;
    }

  unsigned char str[MAX_MULTIBYTE_LENGTH];
  int len = char_string (unsigned (c), str);
  unsigned char *p = SDATA (string) + byte;
  if (len != old_len)
    p = resize_string_data (string, byte, old_len, len);
  memcpy (p, str, len);
}

DEFUN ("aset", Faset, Saset, 3, 3, 0,
       doc: /* Store into the element of ARRAY at index IDX the value NEWELT.
Return NEWELT.  ARRAY may be a vector, a string, a char-table, a
bool-vector or a record.  IDX starts at 0.  */)
  (lisp_value array, lisp_value idx, lisp_value newelt)
{
  CHECK_FIXNUM (idx);
  intmax_t i = XFIXNUM (idx);

  if (VECTORP (array) || RECORDP (array))
    {
      if (PURE_P (XVECTOR (array)))
        pure_write_error (array);
      if (i < 0 || i >= ASIZE (array))
        args_out_of_range (array, idx);
      ASET (array, i, newelt);
    }
  else if (BOOL_VECTOR_P (array))
    {
      if (!bool_vector_index_ok (array, i))
        args_out_of_range (array, idx);
      bool_vector_set (array, i, !NILP (newelt));
    }
  else if (CHAR_TABLE_P (array))
    {
      CHECK_CHARACTER (idx);
      lisp_value ascii = XCHAR_TABLE (array)->ascii;
      if (i < 0x80 && SUB_CHAR_TABLE_P (ascii))
        {
          char_table_changes++;
          XSUB_CHAR_TABLE (ascii)->contents[i] = newelt;
        }
      else
        char_table_set (array, int (i), newelt);
    }
  else if (STRINGP (array))
    aset_string (array, idx, newelt);
  else
    wrong_type_argument (Qarrayp, array);
  return newelt;
}

// ---- Bool-vectors ----

static inline void
check_bool_vector (lisp_value x)
{
  CHECK_TYPE (BOOL_VECTOR_P (x), Qbool_vector_p, x);
}

enum bool_vector_op : int
{
  bool_vector_exclusive_or,
  bool_vector_union,
  bool_vector_intersection,
  bool_vector_set_difference,
  bool_vector_subsetp,
};

static inline uint64_t
bool_vector_word_op (bool_vector_op op, uint64_t a, uint64_t b)
{
  switch (op)
    {
    case bool_vector_exclusive_or: return a ^ b;
    case bool_vector_union: return a | b;
    case bool_vector_intersection: return a & b;
    case bool_vector_set_difference: return a & ~b;
    default: tolva_abort ();
    }
}

// Combine A and B word by word into DEST (a new vector when nil).  With a
// DEST that already holds the result, return nil and leave it untouched.
// The subset test is called with B as DEST.
static lisp_value
bool_vector_binop_driver (lisp_value a, lisp_value b, lisp_value dest, bool_vector_op op)
{
  check_bool_vector (a);
  check_bool_vector (b);
  int64_t nr_bits = bool_vector_size (a);
  if (bool_vector_size (b) != nr_bits)
    wrong_length_argument (a, b, dest);
  int64_t nr_words = bool_vector_words (nr_bits);
  const uint64_t *adata = XBOOL_VECTOR (a)->data;
  const uint64_t *bdata = XBOOL_VECTOR (b)->data;

  if (op == bool_vector_subsetp)
    {
      for (int64_t i = 0; i < nr_words; i++)
        if (adata[i] & ~bdata[i])
          return Qnil;
      return Qt;
    }

  int64_t i = 0;
  if (NILP (dest))
    dest = make_uninit_bool_vector (nr_bits);
  else
    {
      check_bool_vector (dest);
      if (bool_vector_size (dest) != nr_bits)
        wrong_length_argument (a, b, dest);
      const uint64_t *ddata = XBOOL_VECTOR (dest)->data;
      while (i < nr_words && ddata[i] == bool_vector_word_op (op, adata[i], bdata[i]))
        i++;
      if (i == nr_words)
        return Qnil;
    }
  uint64_t *ddata = XBOOL_VECTOR (dest)->data;
  for (; i < nr_words; i++)
    ddata[i] = bool_vector_word_op (op, adata[i], bdata[i]);
  return dest;
}

DEFUN ("bool-vector-exclusive-or", Fbool_vector_exclusive_or,
       Sbool_vector_exclusive_or, 2, 3, 0,
       doc: /* Return A ^ B, bitwise exclusive or.
If optional third argument C is given, store result into C.
A, B, and C must be bool vectors of the same length.
Return the destination vector if it changed or nil otherwise.  */)
  (lisp_value a, lisp_value b, lisp_value c)
{
  return bool_vector_binop_driver (a, b, c, bool_vector_exclusive_or);
}

DEFUN ("bool-vector-union", Fbool_vector_union, Sbool_vector_union, 2, 3, 0,
       doc: /* Return A | B, bitwise or.
If optional third argument C is given, store result into C.
A, B, and C must be bool vectors of the same length.
Return the destination vector if it changed or nil otherwise.  */)
  (lisp_value a, lisp_value b, lisp_value c)
{
  return bool_vector_binop_driver (a, b, c, bool_vector_union);
}

DEFUN ("bool-vector-intersection", Fbool_vector_intersection,
       Sbool_vector_intersection, 2, 3, 0,
       doc: /* Return A & B, bitwise and.
If optional third argument C is given, store result into C.
A, B, and C must be bool vectors of the same length.
Return the destination vector if it changed or nil otherwise.  */)
  (lisp_value a, lisp_value b, lisp_value c)
{
  return bool_vector_binop_driver (a, b, c, bool_vector_intersection);
}

DEFUN ("bool-vector-set-difference", Fbool_vector_set_difference,
       Sbool_vector_set_difference, 2, 3, 0,
       doc: /* Return A &~ B, set difference.
If optional third argument C is given, store result into C.
A, B, and C must be bool vectors of the same length.
Return the destination vector if it changed or nil otherwise.  */)
  (lisp_value a, lisp_value b, lisp_value c)
{
  return bool_vector_binop_driver (a, b, c, bool_vector_set_difference);
}

DEFUN ("bool-vector-subsetp", Fbool_vector_subsetp, Sbool_vector_subsetp, 2, 2, 0,
       doc: /* Return t if every t value in A is also t in B, nil otherwise.
A and B must be bool vectors of the same length.  */)
  (lisp_value a, lisp_value b)
{
  return bool_vector_binop_driver (a, b, b, bool_vector_subsetp);
}

DEFUN ("bool-vector-not", Fbool_vector_not, Sbool_vector_not, 1, 2, 0,
       doc: /* Compute ~A, set complement.
If optional second argument B is given, store result into B.
A and B must be bool vectors of the same length.
Return the destination vector.  */)
  (lisp_value a, lisp_value b)
{
  check_bool_vector (a);
  int64_t nr_bits = bool_vector_size (a);
  if (NILP (b))
    b = make_uninit_bool_vector (nr_bits);
  else
    {
      check_bool_vector (b);
      if (bool_vector_size (b) != nr_bits)
        wrong_length_argument (a, b, Qnil);
    }
  const uint64_t *adata = XBOOL_VECTOR (a)->data;
  uint64_t *bdata = XBOOL_VECTOR (b)->data;
  int64_t full = nr_bits / BITS_PER_BITS_WORD;
  for (int64_t i = 0; i < full; i++)
    bdata[i] = ~adata[i];
  if (int spare = nr_bits % BITS_PER_BITS_WORD)
    bdata[full] = ~adata[full] & ((UINT64_C (1) << spare) - 1);
  return b;
}

DEFUN ("bool-vector-count-population", Fbool_vector_count_population,
       Sbool_vector_count_population, 1, 1, 0,
       doc: /* Count how many elements in A are t.
A is a bool vector.  To count A's nil elements, subtract the return
value from A's length.  */)
  (lisp_value a)
{
  check_bool_vector (a);
  const uint64_t *adata = XBOOL_VECTOR (a)->data;
  int64_t count = 0;
  for (int64_t i = 0, n = bool_vector_words (bool_vector_size (a)); i < n; i++)
    count += std::popcount (adata[i]);
  return make_fixnum (count);
}

DEFUN ("bool-vector-count-consecutive", Fbool_vector_count_consecutive,
       Sbool_vector_count_consecutive, 3, 3, 0,
       doc: /* Count how many consecutive elements in A equal B starting at I.
A is a bool vector, B is t or nil, and I is an index into A.  */)
  (lisp_value a, lisp_value b, lisp_value i)
{
  check_bool_vector (a);
  CHECK_FIXNAT (i);
  int64_t nr_bits = bool_vector_size (a);
  if (XFIXNAT (i) > nr_bits)
    args_out_of_range (a, i);
  int64_t start = XFIXNAT (i);
  if (start == nr_bits)
    return make_fixnum (0);

  const uint64_t *adata = XBOOL_VECTOR (a)->data;
  int64_t nr_words = bool_vector_words (nr_bits);
  uint64_t pattern = NILP (b) ? 0 : ~UINT64_C (0);
  int64_t offset = start / BITS_PER_BITS_WORD;
  int pos = int (start % BITS_PER_BITS_WORD);

  // Bits that differ from PATTERN are set in the mismatch words.
  int64_t count;
  uint64_t mismatch = (adata[offset] ^ pattern) >> pos;
  if (mismatch)
    count = std::countr_zero (mismatch);
  else
    {
      count = BITS_PER_BITS_WORD - pos;
      while (++offset < nr_words && adata[offset] == pattern)
        count += BITS_PER_BITS_WORD;
      if (offset < nr_words)
        count += std::countr_zero (adata[offset] ^ pattern);
    }
  // The spare bits of the last word never count.
  return make_fixnum (std::min (count, nr_bits - start));
}

// ---- Registration ----

void
syms_of_data_arith (void)
{
  DEFSYM (Qarith_error, "arith-error");
  DEFSYM (Qoverflow_error, "overflow-error");
  DEFSYM (Qnumber_or_marker_p, "number-or-marker-p");
  DEFSYM (Qinteger_or_marker_p, "integer-or-marker-p");
  DEFSYM (Qbool_vector_p, "bool-vector-p");
  DEFSYM (Qarrayp, "arrayp");

  defsubr (&Splus);
  defsubr (&Sminus);
  defsubr (&Stimes);
  defsubr (&Squo);
  defsubr (&Srem);
  defsubr (&Smod);
  defsubr (&Seqlsign);
  defsubr (&Slss);
  defsubr (&Sgtr);
  defsubr (&Sleq);
  defsubr (&Sgeq);
  defsubr (&Sneq);
  defsubr (&Smax);
  defsubr (&Smin);
  defsubr (&Slogand);
  defsubr (&Slogior);
  defsubr (&Slogxor);
  defsubr (&Slogcount);
  defsubr (&Sash);
  defsubr (&Slognot);
  defsubr (&Sadd1);
  defsubr (&Ssub1);
  defsubr (&Snumber_to_string);
  defsubr (&Sstring_to_number);
  defsubr (&Sbyteorder);
  defsubr (&Saref);
  defsubr (&Saset);
  defsubr (&Sbool_vector_exclusive_or);
  defsubr (&Sbool_vector_union);
  defsubr (&Sbool_vector_intersection);
  defsubr (&Sbool_vector_set_difference);
  defsubr (&Sbool_vector_subsetp);
  defsubr (&Sbool_vector_not);
  defsubr (&Sbool_vector_count_population);
  defsubr (&Sbool_vector_count_consecutive);
}
