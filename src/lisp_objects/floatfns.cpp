// Floating-point functions, and the rounding operations that are exact for
// every mix of fixnums, bignums and floats.

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

#include "lisp_objects/arith.h"
#include "lisp_objects/bignum.h"

// ---- Argument conversion ----

static inline void
check_float (lisp_value x)
{
  CHECK_FLOAT (x);
}

// The double function F applied to ARG, as a new float.
static inline lisp_value
float_fn (double (*f) (double), lisp_value arg)
{
  return make_float (f (extract_float (arg)));
}

// ---- Elementary functions ----

DEFUN ("acos", Facos, Sacos, 1, 1, 0,
       doc: /* Return the inverse cosine of ARG.  */)
  (lisp_value arg)
{
  return float_fn (std::acos, arg);
}

DEFUN ("asin", Fasin, Sasin, 1, 1, 0,
       doc: /* Return the inverse sine of ARG.  */)
  (lisp_value arg)
{
  return float_fn (std::asin, arg);
}

DEFUN ("atan", Fatan, Satan, 1, 2, 0,
       doc: /* Return the inverse tangent of the arguments.
If only one argument Y is given, return the inverse tangent of Y.
If two arguments Y and X are given, return the inverse tangent of Y
divided by X, i.e. the angle in radians between the vector (X, Y)
and the x-axis.  */)
  (lisp_value y, lisp_value x)
{
  double d = extract_float (y);
  if (NILP (x))
    return make_float (std::atan (d));
  return make_float (std::atan2 (d, extract_float (x)));
}

DEFUN ("cos", Fcos, Scos, 1, 1, 0,
       doc: /* Return the cosine of ARG.  */)
  (lisp_value arg)
{
  return float_fn (std::cos, arg);
}

DEFUN ("sin", Fsin, Ssin, 1, 1, 0,
       doc: /* Return the sine of ARG.  */)
  (lisp_value arg)
{
  return float_fn (std::sin, arg);
}

DEFUN ("tan", Ftan, Stan, 1, 1, 0,
       doc: /* Return the tangent of ARG.  */)
  (lisp_value arg)
{
  return float_fn (std::tan, arg);
}

DEFUN ("isnan", Fisnan, Sisnan, 1, 1, 0,
       doc: /* Return non-nil if argument X is a NaN.  */)
  (lisp_value x)
{
  check_float (x);
  return std::isnan (XFLOAT_DATA (x)) ? Qt : Qnil;
}

DEFUN ("copysign", Fcopysign, Scopysign, 2, 2, 0,
       doc: /* Copy sign of X2 to value of X1, and return the result.
Cause an error if X1 or X2 is not a float.  */)
  (lisp_value x1, lisp_value x2)
{
  check_float (x1);
  check_float (x2);
  return make_float (std::copysign (XFLOAT_DATA (x1), XFLOAT_DATA (x2)));
}

DEFUN ("frexp", Ffrexp, Sfrexp, 1, 1, 0,
       doc: /* Get significand and exponent of a floating point number.
Breaks the floating point number X into its binary significand SGNFCAND
\(a floating point value between 0.5 (included) and 1.0 (excluded))
and an integral exponent EXP for 2, such that:

  X = SGNFCAND * 2^EXP

The function returns the cons cell (SGNFCAND . EXP).
If X is zero, both parts (SGNFCAND and EXP) are zero.  */)
  (lisp_value x)
{
  int exponent;
  double significand = std::frexp (extract_float (x), &exponent);
  return Fcons (make_float (significand), make_fixnum (exponent));
}

DEFUN ("ldexp", Fldexp, Sldexp, 2, 2, 0,
       doc: /* Return SGNFCAND * 2**EXPONENT, as a floating point number.
EXPONENT must be an integer.   */)
  (lisp_value sgnfcand, lisp_value exponent)
{
  CHECK_FIXNUM (exponent);
  intmax_t e = XFIXNUM (exponent);
  int clamped = int (std::clamp<intmax_t> (e, INT_MIN, INT_MAX));
  return make_float (std::ldexp (extract_float (sgnfcand), clamped));
}

DEFUN ("exp", Fexp, Sexp, 1, 1, 0,
       doc: /* Return the exponential base e of ARG.  */)
  (lisp_value arg)
{
  return float_fn (std::exp, arg);
}

DEFUN ("expt", Fexpt, Sexpt, 2, 2, 0,
       doc: /* Return the exponential ARG1 ** ARG2.
If both arguments are integers and ARG2 is not negative, the result is an
exact integer.  */)
  (lisp_value arg1, lisp_value arg2)
{
  CHECK_NUMBER (arg1);
  CHECK_NUMBER (arg2);
  if (INTEGERP (arg1)
      && (FIXNATP (arg2) || (BIGNUMP (arg2) && mpz_sgn (xbignum_val (arg2)) > 0)))
    return expt_integer (arg1, arg2);
  return make_float (std::pow (extract_float (arg1), extract_float (arg2)));
}

DEFUN ("log", Flog, Slog, 1, 2, 0,
       doc: /* Return the natural logarithm of ARG.
If the optional argument BASE is given, return log ARG using that base.  */)
  (lisp_value arg, lisp_value base)
{
  double d = extract_float (arg);
  if (NILP (base))
    return make_float (std::log (d));
  double b = extract_float (base);
  // Bases 10 and 2 have exact library functions: (log 8 2) is exactly 3.0.
  if (b == 10.0)
    return make_float (std::log10 (d));
  if (b == 2.0)
    return make_float (std::log2 (d));
  return make_float (std::log (d) / std::log (b));
}

DEFUN ("sqrt", Fsqrt, Ssqrt, 1, 1, 0,
       doc: /* Return the square root of ARG.  */)
  (lisp_value arg)
{
  return float_fn (std::sqrt, arg);
}

DEFUN ("abs", Fabs, Sabs, 1, 1, 0,
       doc: /* Return the absolute value of ARG.  */)
  (lisp_value arg)
{
  CHECK_NUMBER (arg);
  if (FIXNUMP (arg))
    return XFIXNUM (arg) < 0 ? make_int (-XFIXNUM (arg)) : arg;
  if (FLOATP (arg))
    return std::signbit (XFLOAT_DATA (arg)) ? make_float (-XFLOAT_DATA (arg)) : arg;
  if (mpz_sgn (xbignum_val (arg)) > 0)
    return arg;
  mpz_neg (mpz[0], xbignum_val (arg));
  return make_integer_mpz ();
}

DEFUN ("float", Ffloat, Sfloat, 1, 1, 0,
       doc: /* Return the floating point number equal to ARG.  */)
  (lisp_value arg)
{
  CHECK_NUMBER (arg);
  return FLOATP (arg) ? arg : make_float (extract_float (arg));
}

DEFUN ("logb", Flogb, Slogb, 1, 1, 0,
       doc: /* Returns largest integer <= the base 2 log of the magnitude of ARG.
This is the same as the exponent of a float.  */)
  (lisp_value arg)
{
  CHECK_NUMBER (arg);
  if (FLOATP (arg))
    {
      double f = XFLOAT_DATA (arg);
      if (f == 0)
        return make_float (-HUGE_VAL);
      if (std::isinf (f))
        return make_float (HUGE_VAL);
      if (std::isnan (f))
        return arg;
      int e;
      std::frexp (f, &e);
      return make_fixnum (e - 1);
    }
  if (FIXNUMP (arg))
    {
      intmax_t v = XFIXNUM (arg);
      if (v == 0)
        return make_float (-HUGE_VAL);
      uintmax_t magnitude = v < 0 ? -uintmax_t (v) : uintmax_t (v);
      return make_fixnum (std::bit_width (magnitude) - 1);
    }
  return make_fixnum (intmax_t (mpz_sizeinbase (xbignum_val (arg), 2)) - 1);
}

// ---- Rounding ----

// Scales of the doubles that are not finite numbers, and of the smallest.
constexpr int SUBNORMAL_SCALE = DBL_MANT_DIG - DBL_MIN_EXP;   // 1074
constexpr int INFINITY_SCALE = SUBNORMAL_SCALE + 1;
constexpr int NAN_SCALE = SUBNORMAL_SCALE + 2;

// The power of two that makes D an integer; above SUBNORMAL_SCALE for an
// infinity or a NaN.
static int
double_integer_scale (double d)
{
  if (std::isnan (d))
    return NAN_SCALE;
  if (std::isinf (d))
    return INFINITY_SCALE;
  if (std::fabs (d) < DBL_MIN)
    return SUBNORMAL_SCALE;
  return DBL_MANT_DIG - 1 - std::ilogb (d);
}

// The number N, whose own scale is NSCALE, as an integer over 2**max
// (NSCALE, DSCALE), using register T when it must be computed.
static const __mpz_struct *
rescale_for_division (lisp_value n, mpz_t *t, int nscale, int dscale)
{
  const __mpz_struct *z;
  if (FLOATP (n))
    {
      if (nscale > SUBNORMAL_SCALE)
        xsignal0 (Qoverflow_error);
      mpz_set_d (*t, std::scalbn (XFLOAT_DATA (n), nscale));
      z = *t;
    }
  else
    z = bignum_integer (t, n);
  if (nscale < dscale)
    {
      tolva_mpz_mul_2exp (*t, z, uintmax_t (dscale - nscale));
      z = *t;
    }
  return z;
}

// Exact quotients of fixnums.  N / D truncates, and N % D has N's sign.

static intmax_t
ceiling2 (intmax_t n, intmax_t d)
{
  intmax_t q = n / d, r = n % d;
  return q + (r != 0 && (r < 0) == (d < 0));
}

static intmax_t
floor2 (intmax_t n, intmax_t d)
{
  intmax_t q = n / d, r = n % d;
  return q - (r != 0 && (r < 0) != (d < 0));
}

// To nearest, ties to even.  The parity is Q & 1, which is right for a
// negative Q too (Q % 2 would be -1 there).
static intmax_t
round2 (intmax_t n, intmax_t d)
{
  intmax_t q = n / d, r = n % d;
  intmax_t abs_r = r < 0 ? -r : r;
  intmax_t abs_d = d < 0 ? -d : d;
  if (abs_d - abs_r < abs_r + (q & 1))
    q += (n < 0) == (d < 0) ? 1 : -1;
  return q;
}

static intmax_t
truncate2 (intmax_t n, intmax_t d)
{
  return n / d;
}

// Q = N / D rounded to nearest, ties to even.
static void
rounddiv_q (mpz_t q, const mpz_t n, const mpz_t d)
{
  __mpz_struct *r = mpz[3], *gap = mpz[4];
  mpz_tdiv_qr (q, r, n, d);
  int rsign = mpz_sgn (r);
  if (rsign == 0)
    return;
  // Adjust when |D| - |R| < |R| + (Q odd).
  mpz_abs (r, r);
  mpz_abs (gap, d);
  mpz_sub (gap, gap, r);
  int c = mpz_cmp (gap, r);
  if (c < 0 || (c == 0 && mpz_odd_p (q)))
    {
      if (rsign != mpz_sgn (d))
        mpz_sub_ui (q, q, 1);
      else
        mpz_add_ui (q, q, 1);
    }
}

struct rounding_method
{
  double (*double_round) (double);   // null: the conversion truncates
  void (*int_divide) (mpz_t, const mpz_t, const mpz_t);
  intmax_t (*fixnum_divide) (intmax_t, intmax_t);
};

static double
round_to_even (double d)
{
  return std::rint (d);
}

static const rounding_method ceiling_method = { std::ceil, mpz_cdiv_q, ceiling2 };
static const rounding_method floor_method = { std::floor, mpz_fdiv_q, floor2 };
static const rounding_method round_method = { round_to_even, rounddiv_q, round2 };
static const rounding_method truncate_method = { nullptr, mpz_tdiv_q, truncate2 };

// N (divided by D when D is non-nil) rounded to an integer by M, exactly.
static lisp_value
rounding_driver (lisp_value n, lisp_value d, const rounding_method &m)
{
  CHECK_NUMBER (n);
  if (NILP (d))
    {
      if (!FLOATP (n))
        return n;
      double f = XFLOAT_DATA (n);
      return double_to_integer (m.double_round ? m.double_round (f) : f);
    }

  CHECK_NUMBER (d);
  int dscale = 0;
  if (FIXNUMP (d))
    {
      if (XFIXNUM (d) == 0)
        xsignal0 (Qarith_error);
      // The only quotient outside the fixnum range is that of
      // most-negative-fixnum by -1; make_int boxes it.
      if (FIXNUMP (n))
        return make_int (m.fixnum_divide (XFIXNUM (n), XFIXNUM (d)));
    }
  else if (FLOATP (d))
    {
      if (XFLOAT_DATA (d) == 0)
        xsignal0 (Qarith_error);
      dscale = double_integer_scale (XFLOAT_DATA (d));
    }

  int nscale = FLOATP (n) ? double_integer_scale (XFLOAT_DATA (n)) : 0;
  // A finite number over an infinite divisor.
  if (dscale == INFINITY_SCALE && nscale < INFINITY_SCALE)
    return make_fixnum (0);

  const __mpz_struct *num = rescale_for_division (n, &mpz[1], nscale, dscale);
  const __mpz_struct *den = rescale_for_division (d, &mpz[2], dscale, nscale);
  m.int_divide (mpz[0], num, den);
  return make_integer_mpz ();
}

DEFUN ("ceiling", Fceiling, Sceiling, 1, 2, 0,
       doc: /* Return the smallest integer no less than ARG.
This rounds the value towards +inf.
With optional DIVISOR, return the smallest integer no less than ARG/DIVISOR.  */)
  (lisp_value arg, lisp_value divisor)
{
  return rounding_driver (arg, divisor, ceiling_method);
}

DEFUN ("floor", Ffloor, Sfloor, 1, 2, 0,
       doc: /* Return the largest integer no greater than ARG.
This rounds the value towards -inf.
With optional DIVISOR, return the largest integer no greater than ARG/DIVISOR.  */)
  (lisp_value arg, lisp_value divisor)
{
  return rounding_driver (arg, divisor, floor_method);
}

DEFUN ("round", Fround, Sround, 1, 2, 0,
       doc: /* Return the nearest integer to ARG.
With optional DIVISOR, return the nearest integer to ARG/DIVISOR.
Rounding a value equidistant between two integers chooses the even one.  */)
  (lisp_value arg, lisp_value divisor)
{
  return rounding_driver (arg, divisor, round_method);
}

DEFUN ("truncate", Ftruncate, Struncate, 1, 2, 0,
       doc: /* Truncate a floating point number to an int.
Rounds ARG toward zero.
With optional DIVISOR, truncate ARG/DIVISOR.  */)
  (lisp_value arg, lisp_value divisor)
{
  return rounding_driver (arg, divisor, truncate_method);
}

lisp_value
fmod_float (lisp_value x, lisp_value y)
{
  double f1 = extract_float (x), f2 = extract_float (y);
  f1 = std::fmod (f1, f2);
  // Give the remainder the sign of the divisor.
  if (f2 < 0 ? f1 > 0 : f1 < 0)
    f1 += f2;
  return make_float (f1);
}

DEFUN ("fceiling", Ffceiling, Sfceiling, 1, 1, 0,
       doc: /* Return the smallest integer no less than ARG, as a float.  */)
  (lisp_value arg)
{
  check_float (arg);
  return make_float (std::ceil (XFLOAT_DATA (arg)));
}

DEFUN ("ffloor", Fffloor, Sffloor, 1, 1, 0,
       doc: /* Return the largest integer no greater than ARG, as a float.  */)
  (lisp_value arg)
{
  check_float (arg);
  return make_float (std::floor (XFLOAT_DATA (arg)));
}

DEFUN ("fround", Ffround, Sfround, 1, 1, 0,
       doc: /* Return the nearest integer to ARG, as a float.  */)
  (lisp_value arg)
{
  check_float (arg);
  return make_float (std::rint (XFLOAT_DATA (arg)));
}

DEFUN ("ftruncate", Fftruncate, Sftruncate, 1, 1, 0,
       doc: /* Truncate a floating point number to an integral float value.
Rounds the value toward zero.  */)
  (lisp_value arg)
{
  check_float (arg);
  return make_float (std::trunc (XFLOAT_DATA (arg)));
}

void
syms_of_floatfns (void)
{
  DEFSYM (Qarith_error, "arith-error");
  DEFSYM (Qoverflow_error, "overflow-error");
  DEFSYM (Qfloatp, "floatp");

  defsubr (&Sacos);
  defsubr (&Sasin);
  defsubr (&Satan);
  defsubr (&Scos);
  defsubr (&Ssin);
  defsubr (&Stan);
  defsubr (&Sisnan);
  defsubr (&Scopysign);
  defsubr (&Sfrexp);
  defsubr (&Sldexp);
  defsubr (&Sfceiling);
  defsubr (&Sffloor);
  defsubr (&Sfround);
  defsubr (&Sftruncate);
  defsubr (&Sexp);
  defsubr (&Sexpt);
  defsubr (&Slog);
  defsubr (&Ssqrt);
  defsubr (&Sabs);
  defsubr (&Sfloat);
  defsubr (&Slogb);
  defsubr (&Sceiling);
  defsubr (&Sfloor);
  defsubr (&Sround);
  defsubr (&Struncate);
}
