// Lisp time values and their exact arithmetic; calendar time, time zones
// and time formatting for Lisp.
//
// A time value is decoded into an exact pair (TICKS . HZ), TICKS/HZ seconds,
// with integers of any size.  Zones given as Lisp forms become zone objects
// of the portability layer, which does the conversions.

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "coding_systems/coding.h"
#include "lisp_objects/bignum.h"
#include "lisp_objects/lisp.h"
#include "portability/nstrftime.h"
#include "portability/time_rz.h"
#include "lisp_library/timefns.h"
#include "portability/timespec.h"

// ---- Constants ----

constexpr intmax_t TRILLION = 1000000000000;
constexpr intmax_t MILLION = 1000000;

// The slots of flt_radix_power: 2^0 up to 2^1074, the scale of the smallest
// subnormal double.
constexpr int FLT_RADIX_POWER_SIZE = DBL_MANT_DIG - DBL_MIN_EXP + 1;

// Slot S caches the integer 2^S once it has been needed.
static lisp_value flt_radix_power;

// The zone object of the local rules (null: UTC).
static timezone_t local_tz;
static bool local_tz_ready;

// ---- Errors ----

[[noreturn]] static void
time_overflow (void)
{
  xsignal1 (Qerror, build_string ("Specified time is not representable"));
}

[[noreturn]] static void
time_spec_invalid (void)
{
  xsignal1 (Qerror, build_string ("Invalid time specification"));
}

[[noreturn]] static void
invalid_hz (lisp_value hz)
{
  xsignal2 (Qerror, build_string ("Invalid time frequency"), hz);
}

// Signal the Lisp error for the system error number ERR.
[[noreturn]] static void
time_error (int err)
{
  switch (err)
    {
    case ENOMEM:
      memory_full (SIZE_MAX);
    case EOVERFLOW:
      time_overflow ();
    default:
      time_spec_invalid ();
    }
}

[[noreturn]] static void
invalid_time_zone_specification (lisp_value zone)
{
  xsignal2 (Qerror, build_string ("Invalid time zone specification"), zone);
}

// ---- Integers ----

// A GMP integer that is cleared however its scope is left.
struct mpz_temp
{
  mpz_t z;
  mpz_temp () { mpz_init (z); }
  explicit mpz_temp (lisp_value i) { mpz_init (z); mpz_set_integer (z, i); }
  ~mpz_temp () { mpz_clear (z); }
  mpz_temp (mpz_temp const &) = delete;
  mpz_temp &operator= (mpz_temp const &) = delete;
  operator mpz_ptr () { return z; }
};

static lisp_value
make_integer_from (mpz_srcptr z)
{
  mpz_set (mpz[0], z);
  return make_integer_mpz ();
}

static inline intmax_t
floor_div (intmax_t a, intmax_t b)
{
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

static inline intmax_t
floor_mod (intmax_t a, intmax_t b)
{
  return a - floor_div (a, b) * b;
}

static bool
positive_integer_p (lisp_value x)
{
  return (FIXNUMP (x) ? 0 < XFIXNUM (x)
          : BIGNUMP (x) && 0 < mpz_sgn (xbignum_val (x)));
}

static inline bool
fixnum_is (lisp_value x, intmax_t n)
{
  return FIXNUMP (x) && XFIXNUM (x) == n;
}

// floor (A / B) for integers A and B > 0.
static lisp_value
integer_floor_div (lisp_value a, lisp_value b)
{
  if (FIXNUMP (a) && FIXNUMP (b))
    return make_int (floor_div (XFIXNUM (a), XFIXNUM (b)));
  mpz_temp q (a), d (b);
  mpz_fdiv_q (q, q, d);
  return make_integer_from (q);
}

// Negative, zero or positive as the integer A is below, at or above B.
static int
integer_cmp (lisp_value a, lisp_value b)
{
  if (FIXNUMP (a) && FIXNUMP (b))
    return (XFIXNUM (a) > XFIXNUM (b)) - (XFIXNUM (a) < XFIXNUM (b));
  mpz_temp x (a), y (b);
  return mpz_cmp (x, y);
}

// A + B or A - B, exactly.
static lisp_value
lispint_arith (lisp_value a, lisp_value b, bool subtract)
{
  if (FIXNUMP (a) && FIXNUMP (b))
    return make_int (subtract ? XFIXNUM (a) - XFIXNUM (b) : XFIXNUM (a) + XFIXNUM (b));
  mpz_temp x (a), y (b);
  if (subtract)
    mpz_sub (x, x, y);
  else
    mpz_add (x, x, y);
  return make_integer_from (x);
}

// ---- Doubles ----

// The power of two that makes the finite nonzero D an integer: 52 less its
// binary exponent, or 1074 for a subnormal.
static int
double_integer_scale (double d)
{
  if (std::fabs (d) < DBL_MIN)
    return FLT_RADIX_POWER_SIZE - 1;
  return DBL_MANT_DIG - 1 - std::ilogb (d);
}

// The integer 2^S, cached.
static lisp_value
flt_radix_power_of (int s)
{
  lisp_value p = AREF (flt_radix_power, s);
  if (NILP (p))
    {
      mpz_set_ui (mpz[0], 0);
      mpz_setbit (mpz[0], s);
      p = make_integer_mpz ();
      ASET (flt_radix_power, s, p);
    }
  return p;
}

// The double nearest N/D (D > 0), rounding to nearest with ties to even.
static double
frac_to_double (lisp_value numerator, lisp_value denominator)
{
  if (FIXNUMP (numerator) && FIXNUMP (denominator))
    {
      intmax_t n = XFIXNUM (numerator), d = XFIXNUM (denominator);
      if (n % d == 0)
        return double (n / d);
      // Exact operands: one correctly rounded division.
      constexpr intmax_t exact = intmax_t (1) << DBL_MANT_DIG;
      if (-exact <= n && n <= exact && d <= exact)
        return double (n) / double (d);
    }

  mpz_temp n (numerator), d (denominator);
  int sign = mpz_sgn (n.z);
  if (sign == 0)
    return 0;
  mpz_abs (n, n);

  // Scale so that the quotient Q has 63 or 64 bits.
  intmax_t e = intmax_t (mpz_sizeinbase (n, 2)) - intmax_t (mpz_sizeinbase (d, 2));
  intmax_t shift = 63 - e;
  if (0 <= shift)
    mpz_mul_2exp (n, n, uintmax_t (shift));
  else
    mpz_mul_2exp (d, d, uintmax_t (-shift));
  mpz_temp r;
  mpz_tdiv_qr (n, r, n, d);
  bool sticky = mpz_sgn (r.z) != 0;
  uint64_t q = mpz_get_ui (n.z);
  int qbits = 64 - __builtin_clzll (q);

  // Keep 53 bits, or fewer where the result is subnormal.
  intmax_t top = qbits - 1 - shift;   // exponent of Q's leading bit
  intmax_t lsb = top - (DBL_MANT_DIG - 1);
  if (lsb < DBL_MIN_EXP - DBL_MANT_DIG)
    lsb = DBL_MIN_EXP - DBL_MANT_DIG;    // -1074
  intmax_t drop = lsb + shift;
  uint64_t kept;
  bool round_up;
  if (64 <= drop)
    {
      uint64_t half_high = drop == 64 ? uint64_t (1) << 63 : 0;
      kept = 0;
      round_up = drop == 64 && (q > half_high || (q == half_high && sticky));
    }
  else if (drop <= 0)
    {
      kept = q;
      round_up = false;
    }
  else
    {
      kept = q >> drop;
      uint64_t rem = q & ((uint64_t (1) << drop) - 1);
      uint64_t half = uint64_t (1) << (drop - 1);
      round_up = rem > half || (rem == half && (sticky || (kept & 1)));
    }
  kept += round_up;
  if (INT_MAX < lsb)
    return sign * HUGE_VAL;
  double result = std::ldexp (double (kept), int (lsb));
  return sign < 0 ? -result : result;
}

// ---- Decoding time values ----

// What the caller of the decoder wants back.
enum class timeform
{
  ticks_hz,     // the exact pair
  timespec,     // nanoseconds truncated toward minus infinity
  secs_only,    // a timespec whose microseconds and picoseconds were ignored
  as_double,    // the nearest double
};

struct decoded_time
{
  lisp_time lt;
  struct timespec ts;
  double d;
};

// floor (TICKS / HZ) seconds and the nanoseconds of the rest; the overflow
// marker when the seconds do not fit.
static struct timespec
ticks_hz_to_timespec (lisp_value ticks, lisp_value hz)
{
  if (fixnum_is (hz, 1))
    {
      if (FIXNUMP (ticks))
        return make_timespec (XFIXNUM (ticks), 0);
      intmax_t s;
      return (mpz_to_intmax (xbignum_val (ticks), &s)
              ? make_timespec (s, 0) : invalid_timespec ());
    }
  if (fixnum_is (hz, TIMESPEC_HZ) && FIXNUMP (ticks))
    {
      intmax_t t = XFIXNUM (ticks);
      return make_timespec (floor_div (t, TIMESPEC_HZ), long (floor_mod (t, TIMESPEC_HZ)));
    }
  mpz_temp ns (ticks), h (hz);
  mpz_mul_ui (ns, ns, TIMESPEC_HZ);
  mpz_fdiv_q (ns, ns, h);
  long nsec = long (mpz_fdiv_q_ui (ns, ns, TIMESPEC_HZ));
  intmax_t s;
  if (!mpz_to_intmax (ns, &s))
    return invalid_timespec ();
  return make_timespec (s, nsec);
}

static decoded_time
decode_ticks_hz (lisp_value ticks, lisp_value hz, timeform form)
{
  decoded_time r = {};
  switch (form)
    {
    case timeform::ticks_hz:
      r.lt = { ticks, hz };
      break;
    case timeform::timespec:
    case timeform::secs_only:
      r.ts = ticks_hz_to_timespec (ticks, hz);
      break;
    case timeform::as_double:
      r.d = frac_to_double (ticks, hz);
      break;
    }
  return r;
}

// TICKS for T at 10^9 Hz.
static lisp_value
timespec_ticks (struct timespec t)
{
  intmax_t v;
  if (!__builtin_mul_overflow (intmax_t (t.tv_sec), intmax_t (TIMESPEC_HZ), &v)
      && !__builtin_add_overflow (v, intmax_t (t.tv_nsec), &v))
    return make_int (v);
  mpz_set_intmax (mpz[0], t.tv_sec);
  mpz_mul_ui (mpz[0], mpz[0], TIMESPEC_HZ);
  mpz_add_ui (mpz[0], mpz[0], t.tv_nsec);
  return make_integer_mpz ();
}

// Combine the parts of a (HI LO US PS) list at frequency HZ (1, 10^6 or
// 10^12).  0, or EINVAL for a part of the wrong type.
static int
decode_time_components (lisp_value high, lisp_value low, lisp_value usec,
                        lisp_value psec, intmax_t hz, timeform form,
                        decoded_time *result)
{
  if (!(INTEGERP (high) && INTEGERP (low) && FIXNUMP (usec) && FIXNUMP (psec)))
    return EINVAL;

  // Normalise PS into 0..999999 and US likewise, carrying the excess up.
  intmax_t us = XFIXNUM (usec), ps = XFIXNUM (psec);
  us += floor_div (ps, MILLION);
  ps = floor_mod (ps, MILLION);
  intmax_t carry = floor_div (us, MILLION);
  us = floor_mod (us, MILLION);

  bool fixnums = FIXNUMP (high) && FIXNUMP (low);
  intmax_t s;
  bool s_fits = (fixnums
                 && !__builtin_mul_overflow (XFIXNUM (high), intmax_t (65536), &s)
                 && !__builtin_add_overflow (s, XFIXNUM (low), &s)
                 && !__builtin_add_overflow (s, carry, &s));

  if (form == timeform::timespec || form == timeform::secs_only)
    {
      if (!s_fits)
        {
          mpz_temp z (high), l (low);
          mpz_mul_2exp (z, z, 16);
          mpz_add (z, z, l);
          if (carry < 0)
            mpz_sub_ui (z, z, uintmax_t (-carry));
          else
            mpz_add_ui (z, z, uintmax_t (carry));
          if (!mpz_to_intmax (z, &s))
            {
              result->ts = invalid_timespec ();
              return 0;
            }
        }
      result->ts = make_timespec (s, long (us * 1000 + ps / 1000));
      return 0;
    }

  // TICKS = seconds * HZ + US * (HZ / 10^6) + PS.
  intmax_t us_scale = hz / MILLION;
  lisp_value ticks;
  intmax_t t;
  if (s_fits
      && !__builtin_mul_overflow (s, hz, &t)
      && !__builtin_add_overflow (t, us * us_scale, &t)
      && !__builtin_add_overflow (t, hz == TRILLION ? ps : 0, &t))
    ticks = make_int (t);
  else
    {
      mpz_temp z (high), l (low);
      mpz_mul_2exp (z, z, 16);
      mpz_add (z, z, l);
      mpz_temp c;
      mpz_set_si (c, long (carry));
      mpz_add (z, z, c);
      mpz_mul_ui (z, z, uintmax_t (hz));
      if (us_scale)
        {
          mpz_set_si (c, long (us * us_scale));
          mpz_add (z, z, c);
        }
      if (hz == TRILLION)
        mpz_add_ui (z, z, uintmax_t (ps));
      ticks = make_integer_from (z);
    }
  *result = decode_ticks_hz (ticks, make_fixnum (hz), form);
  return 0;
}

// Decode SPECIFIED_TIME in FORM; signal when it is malformed.
static decoded_time
decode_lisp_time (lisp_value specified_time, timeform form)
{
  decoded_time r = {};
  if (NILP (specified_time))
    {
      struct timespec now = current_timespec ();
      if (form == timeform::timespec || form == timeform::secs_only)
        {
          r.ts = now;
          return r;
        }
      return decode_ticks_hz (timespec_ticks (now), make_fixnum (TIMESPEC_HZ), form);
    }

  if (CONSP (specified_time))
    {
      lisp_value high = XCAR (specified_time);
      lisp_value low = XCDR (specified_time);
      if (CONSP (low))
        {
          lisp_value usec = make_fixnum (0), psec = make_fixnum (0);
          intmax_t hz = 1;
          lisp_value tail = XCDR (low);
          low = XCAR (low);
          if (form != timeform::secs_only)
            {
              if (CONSP (tail))
                {
                  usec = XCAR (tail);
                  hz = MILLION;
                  tail = XCDR (tail);
                  if (CONSP (tail))
                    {
                      psec = XCAR (tail);
                      hz = TRILLION;
                    }
                }
              else if (!NILP (tail))
                {
                  usec = tail;
                  hz = MILLION;
                }
            }
          if (decode_time_components (high, low, usec, psec, hz, form, &r) != 0)
            time_spec_invalid ();
          return r;
        }
      if (!INTEGERP (high) || !positive_integer_p (low))
        time_spec_invalid ();
      return decode_ticks_hz (high, low, form);
    }

  if (INTEGERP (specified_time))
    return decode_ticks_hz (specified_time, make_fixnum (1), form);

  if (FLOATP (specified_time))
    {
      double d = XFLOAT_DATA (specified_time);
      if (std::isnan (d))
        time_spec_invalid ();
      if (std::isinf (d))
        time_overflow ();
      if (form == timeform::as_double)
        {
          r.d = d;
          return r;
        }
      if (d == 0)
        return decode_ticks_hz (make_fixnum (0), make_fixnum (1), form);
      int scale = double_integer_scale (d);
      if (scale <= 0)
        {
          // Already an integer.
          mpz_set_d (mpz[0], d);
          return decode_ticks_hz (make_integer_mpz (), make_fixnum (1), form);
        }
      lisp_value ticks = make_int (intmax_t (std::ldexp (d, scale)));
      return decode_ticks_hz (ticks, flt_radix_power_of (scale), form);
    }

  time_spec_invalid ();
}

lisp_time
lisp_time_struct (lisp_value specified_time)
{
  return decode_lisp_time (specified_time, timeform::ticks_hz).lt;
}

struct timespec
lisp_time_argument (lisp_value specified_time)
{
  struct timespec t = decode_lisp_time (specified_time, timeform::timespec).ts;
  if (!timespec_valid_p (t))
    time_overflow ();
  return t;
}

// Whole seconds of SPECIFIED_TIME, ignoring microseconds and picoseconds of
// list forms.
static time_t
lisp_seconds_argument (lisp_value specified_time)
{
  struct timespec t = decode_lisp_time (specified_time, timeform::secs_only).ts;
  if (!timespec_valid_p (t))
    time_overflow ();
  return t.tv_sec;
}

double
float_time (lisp_value specified_time)
{
  return decode_lisp_time (specified_time, timeform::as_double).d;
}

struct timespec
list4_to_timespec (lisp_value hi, lisp_value lo, lisp_value us, lisp_value ps)
{
  decoded_time r;
  if (decode_time_components (hi, lo, us, ps, TRILLION, timeform::timespec, &r) != 0)
    return invalid_timespec ();
  return r.ts;
}

// ---- Producing time values ----

// The (HI LO US PS) list of TICKS/HZ, in picoseconds rounded down.
static lisp_value
ticks_hz_list4 (lisp_value ticks, lisp_value hz)
{
  if (FIXNUMP (ticks) && FIXNUMP (hz))
    {
      // |TICKS| < 2^61 and 10^12 < 2^40: the product fits 128 bits.
      __int128 p = __int128 (XFIXNUM (ticks)) * TRILLION;
      __int128 h = XFIXNUM (hz);
      __int128 q = p / h - (p % h != 0 && p < 0);
      __int128 s = q / TRILLION - (q % TRILLION != 0 && q < 0);
      intmax_t rem = intmax_t (q - s * TRILLION);
      intmax_t sec = intmax_t (s);
      return list4 (make_int (floor_div (sec, 65536)), make_fixnum (floor_mod (sec, 65536)),
                    make_fixnum (rem / MILLION), make_fixnum (rem % MILLION));
    }
  mpz_temp p (ticks), h (hz);
  mpz_mul_ui (p, p, TRILLION);
  mpz_fdiv_q (p, p, h);
  uintmax_t rem = mpz_fdiv_q_ui (p, p, TRILLION);
  uintmax_t lo = mpz_fdiv_q_ui (p, p, 65536);
  lisp_value hi = make_integer_from (p);
  return list4 (hi, make_fixnum (intmax_t (lo)), make_fixnum (intmax_t (rem / MILLION)),
                make_fixnum (intmax_t (rem % MILLION)));
}

// floor (TICKS * NEW_HZ / HZ).
static lisp_value
ticks_hz_hz_ticks (lisp_time t, lisp_value new_hz)
{
  if (!positive_integer_p (new_hz))
    invalid_hz (new_hz);
  if (BASE_EQ (t.hz, new_hz))
    return t.ticks;
  if (FIXNUMP (t.ticks) && FIXNUMP (t.hz) && FIXNUMP (new_hz))
    {
      __int128 p = __int128 (XFIXNUM (t.ticks)) * XFIXNUM (new_hz);
      __int128 h = XFIXNUM (t.hz);
      __int128 q = p / h - (p % h != 0 && p < 0);
      if (MOST_NEGATIVE_FIXNUM <= q && q <= MOST_POSITIVE_FIXNUM)
        return make_fixnum (intmax_t (q));
    }
  mpz_temp p (t.ticks), nh (new_hz), h (t.hz);
  mpz_mul (p, p, nh);
  mpz_fdiv_q (p, p, h);
  return make_integer_from (p);
}

lisp_value
timespec_to_lisp (struct timespec t)
{
  return Fcons (timespec_ticks (t), make_fixnum (TIMESPEC_HZ));
}

lisp_value
make_lisp_time (struct timespec t)
{
  if (current_time_list)
    {
      intmax_t s = t.tv_sec;
      long ns = t.tv_nsec;
      return list4 (make_int (floor_div (s, 65536)), make_fixnum (floor_mod (s, 65536)),
                    make_fixnum (ns / 1000), make_fixnum (ns % 1000 * 1000));
    }
  return timespec_to_lisp (t);
}

struct timeval
make_timeval (struct timespec t)
{
  struct timeval tv;
  tv.tv_sec = t.tv_sec;
  tv.tv_usec = (t.tv_nsec + 999) / 1000;
  if (tv.tv_usec == MILLION)
    {
      if (tv.tv_sec < TYPE_MAXIMUM_TIME_T)
        {
          tv.tv_sec++;
          tv.tv_usec = 0;
        }
      else
        tv.tv_usec = MILLION - 1;
    }
  return tv;
}

// ---- Arithmetic and comparison ----

// Whether T is a (TICKS . HZ) pair.
static inline bool
ticks_hz_pair_p (lisp_value t)
{
  return CONSP (t) && !CONSP (XCDR (t));
}

// A + B, or A - B when SUBTRACT, exactly.
static lisp_value
time_arith (lisp_value a, lisp_value b, bool subtract)
{
  if (subtract && BASE_EQ (a, b))
    return (current_time_list
            ? list4 (make_fixnum (0), make_fixnum (0), make_fixnum (0), make_fixnum (0))
            : Fcons (make_fixnum (0), make_fixnum (TIMESPEC_HZ)));

  lisp_time ta = lisp_time_struct (a);
  lisp_time tb = lisp_time_struct (b);
  lisp_value ticks, hz;
  if (BASE_EQ (ta.hz, tb.hz))
    {
      hz = ta.hz;
      ticks = lispint_arith (ta.ticks, tb.ticks, subtract);
    }
  else
    {
      // Over the least common multiple of the frequencies, reduced, but
      // never below the lower of the two.
      mpz_temp ha (ta.hz), hb (tb.hz), g, x (ta.ticks), y (tb.ticks), h, t;
      mpz_gcd (g, ha, hb);
      mpz_divexact (h, hb, g);
      mpz_mul (x, x, h);            // TA * (HB / g)
      mpz_mul (h, ha, h);           // HZ = HA * (HB / g)
      mpz_divexact (g, ha, g);
      mpz_mul (y, y, g);            // TB * (HA / g)
      if (subtract)
        mpz_sub (t, x, y);
      else
        mpz_add (t, x, y);
      mpz_gcd (g, t, h);
      if (mpz_cmp_ui (g.z, 1) > 0)
        {
          mpz_divexact (t, t, g);
          mpz_divexact (h, h, g);
        }
      mpz_srcptr lower = mpz_cmp (ha, hb) < 0 ? ha.z : hb.z;
      if (mpz_cmp (h, lower) < 0)
        {
          mpz_cdiv_q (g, lower, h);
          mpz_mul (t, t, g);
          mpz_mul (h, h, g);
        }
      ticks = make_integer_from (t);
      hz = make_integer_from (h);
    }

  if (fixnum_is (hz, 1))
    return ticks;
  if (current_time_list && !ticks_hz_pair_p (a) && !ticks_hz_pair_p (b)
      && FIXNUMP (hz) && TRILLION % XFIXNUM (hz) == 0)
    return ticks_hz_list4 (ticks, hz);
  return Fcons (ticks, hz);
}

int
time_cmp (lisp_value a, lisp_value b)
{
  if (BASE_EQ (a, b))
    return 0;
  if (FIXNUMP (a) && FIXNUMP (b))
    return (XFIXNUM (a) > XFIXNUM (b)) - (XFIXNUM (a) < XFIXNUM (b));
  if (CONSP (a) && CONSP (b) && BASE_EQ (XCDR (a), XCDR (b))
      && FIXNUMP (XCAR (a)) && FIXNUMP (XCAR (b)))
    return (XFIXNUM (XCAR (a)) > XFIXNUM (XCAR (b))) - (XFIXNUM (XCAR (a)) < XFIXNUM (XCAR (b)));

  lisp_time ta = lisp_time_struct (a);
  lisp_time tb = lisp_time_struct (b);
  if (BASE_EQ (ta.hz, tb.hz))
    return integer_cmp (ta.ticks, tb.ticks);
  mpz_temp x (ta.ticks), y (tb.ticks), ha (ta.hz), hb (tb.hz);
  mpz_mul (x, x, hb);
  mpz_mul (y, y, ha);
  return mpz_cmp (x, y);
}

// ---- Time-value primitives ----

DEFUN ("current-time", Fcurrent_time, Scurrent_time, 0, 0, 0,
       doc: /* Return the current time, as the number of seconds since 1970-01-01 00:00:00.
If the variable `current-time-list' is nil, the time is returned as a pair
of integers (TICKS . HZ), where TICKS counts clock ticks and HZ is the
clock ticks per second.  Otherwise the time is returned as a list
(HIGH LOW USEC PSEC) with HIGH having the high-order bits of the seconds,
LOW the low-order 16 bits, and USEC and PSEC the microsecond and
picosecond counts.  */)
  (void)
{
  return make_lisp_time (current_timespec ());
}

DEFUN ("current-cpu-time", Fcurrent_cpu_time, Scurrent_cpu_time, 0, 0, 0,
       doc: /* Return the current CPU time along with its resolution.
The return value is a pair (CPU-TICKS . TICKS-PER-SEC).  */)
  (void)
{
  return Fcons (make_int (clock ()), make_int (CLOCKS_PER_SEC));
}

DEFUN ("time-convert", Ftime_convert, Stime_convert, 1, 2, 0,
       doc: /* Convert TIME value to a Lisp timestamp of the given FORM.
Truncate the returned value toward minus infinity.

If FORM is a positive integer, return a pair of integers (TICKS . FORM),
where TICKS is the number of clock ticks and FORM is the clock frequency
in ticks per second.

If FORM is t, return (TICKS . PHZ), where PHZ is a suitable clock
frequency in ticks per second.

If FORM is `integer', return an integer count of seconds.

If FORM is `list', return an integer list (HIGH LOW USEC PSEC), where
HIGH has the most significant bits of the seconds, LOW has the least
significant 16 bits, and USEC and PSEC are the microsecond and
picosecond counts.

If FORM is nil, the behavior depends on `current-time-list',
but new code should not rely on it.  */)
  (lisp_value time, lisp_value form)
{
  if (SYMBOL_WITH_POS_P (form) && symbols_with_pos_enabled)
    form = XSYMBOL_WITH_POS (form)->sym;
  if (NILP (form))
    form = current_time_list ? Qlist : Qt;

  if (BASE_EQ (form, Qinteger))
    {
      if (INTEGERP (time))
        return time;
      lisp_time t = lisp_time_struct (time);
      return integer_floor_div (t.ticks, t.hz);
    }

  lisp_time t = lisp_time_struct (time);
  if (BASE_EQ (form, Qlist))
    return ticks_hz_list4 (t.ticks, t.hz);
  if (BASE_EQ (form, Qt))
    form = t.hz;
  if (!positive_integer_p (form))
    invalid_hz (form);
  if (CONSP (time) && BASE_EQ (XCDR (time), form))
    return time;
  return Fcons (ticks_hz_hz_ticks (t, form), form);
}

DEFUN ("time-add", Ftime_add, Stime_add, 2, 2, 0,
       doc: /* Return the sum of two time values A and B, as a time value.
See `format-time-string' for the various forms of a time value.
For example, nil stands for the current time.  */)
  (lisp_value a, lisp_value b)
{
  return time_arith (a, b, false);
}

DEFUN ("time-subtract", Ftime_subtract, Stime_subtract, 2, 2, 0,
       doc: /* Return the difference between two time values A and B, as a time value.
You can use `float-time' to convert the difference into elapsed seconds.
See `format-time-string' for the various forms of a time value.
For example, nil stands for the current time.  */)
  (lisp_value a, lisp_value b)
{
  return time_arith (a, b, true);
}

DEFUN ("time-less-p", Ftime_less_p, Stime_less_p, 2, 2, 0,
       doc: /* Return non-nil if time value A is less than time value B.
See `format-time-string' for the various forms of a time value.
For example, nil stands for the current time.  */)
  (lisp_value a, lisp_value b)
{
  return time_cmp (a, b) < 0 ? Qt : Qnil;
}

DEFUN ("time-equal-p", Ftime_equal_p, Stime_equal_p, 2, 2, 0,
       doc: /* Return non-nil if A and B are equal time values.
See `format-time-string' for the various forms of a time value.  */)
  (lisp_value a, lisp_value b)
{
  // nil means "now", which never equals a given time.
  if (NILP (a) != NILP (b))
    return Qnil;
  return time_cmp (a, b) == 0 ? Qt : Qnil;
}

DEFUN ("float-time", Ffloat_time, Sfloat_time, 0, 1, 0,
       doc: /* Return the current time, as a float number of seconds since the epoch.
If SPECIFIED-TIME is given, it is a time value to convert to float
instead of the current time.  See `format-time-string' for the various
forms of a time value.  */)
  (lisp_value specified_time)
{
  return FLOATP (specified_time) ? specified_time : make_float (float_time (specified_time));
}

// ---- Zones ----

// Free TZ unless it is the local rules' object.
static void
xtzfree (timezone_t tz)
{
  if (tz != local_tz)
    tzfree (tz);
}

// The zone object of one call: freed on every way out of the call.
struct zone_object
{
  explicit zone_object (timezone_t z) : tz (z) {}
  ~zone_object () { xtzfree (tz); }
  zone_object (zone_object const &) = delete;
  zone_object &operator= (zone_object const &) = delete;
  timezone_t tz;
};

// The bytes a string stands for in the system's encoding.
static std::string
encoded_bytes (lisp_value string)
{
  // Encoded with locale-coding-system; without one the internal bytes
  // (UTF-8 for Unicode text) go as they are.
  if (STRING_MULTIBYTE (string) && !NILP (Vlocale_coding_system))
    string = code_convert_string_norecord (string, Vlocale_coding_system, true);
  return std::string (SSDATA (string), size_t (SBYTES (string)));
}

// The zone object for ZONE (see the table in `format-time-string');
// nil gives the local rules' own object.  With SETTZ, also make ZONE the
// process's local rules.
static timezone_t
tzlookup (lisp_value zone, bool settz)
{
  if (NILP (zone) && !settz)
    {
      if (!local_tz_ready)
        init_timefns ();
      return local_tz;
    }

  // POSIX TZ strings name the offset west of UTC, hence the reversed sign.
  static char const tzbuf_format[] = "<%+.*ld>%s%ld:%02d:%02d";
  char tzbuf[64];
  std::string rule;
  char const *zone_string;
  timezone_t new_tz;

  if (BASE_EQ (zone, make_fixnum (0)) || BASE_EQ (zone, Qt))
    {
      zone_string = "UTC0";
      new_tz = nullptr;
    }
  else
    {
      bool plain_integer = FIXNUMP (zone);
      if (BASE_EQ (zone, Qwall))
        zone_string = nullptr;
      else if (STRINGP (zone))
        {
          rule = encoded_bytes (zone);
          if (memchr (rule.data (), '\0', rule.size ()))
            invalid_time_zone_specification (zone);
          zone_string = rule.c_str ();
        }
      else if (plain_integer
               || (CONSP (zone) && FIXNUMP (XCAR (zone)) && CONSP (XCDR (zone))))
        {
          lisp_value abbr = Qnil;
          lisp_value offset = zone;
          if (!plain_integer)
            {
              abbr = XCAR (XCDR (zone));
              offset = XCAR (zone);
              if (!STRINGP (abbr))
                invalid_time_zone_specification (zone);
            }
          intmax_t off = XFIXNUM (offset);
          intmax_t abszone = off < 0 ? -off : off;
          long hour = long (abszone / 3600);
          int hour_remainder = int (abszone % 3600);
          int min = hour_remainder / 60, sec = hour_remainder % 60;
          char const *posix_sign = &"-"[off < 0];
          if (plain_integer)
            {
              int prec = 2;
              long numzone = hour;
              if (hour_remainder != 0)
                {
                  prec += 2;
                  numzone = 100 * numzone + min;
                  if (sec != 0)
                    {
                      prec += 2;
                      numzone = 100 * numzone + sec;
                    }
                }
              snprintf (tzbuf, sizeof tzbuf, tzbuf_format, prec,
                        off < 0 ? -numzone : numzone, posix_sign, hour, min, sec);
              zone_string = tzbuf;
            }
          else
            {
              snprintf (tzbuf, sizeof tzbuf, ">%s%ld:%02d:%02d", posix_sign, hour, min, sec);
              std::string name = encoded_bytes (abbr);
              if (memchr (name.data (), '\0', name.size ()))
                invalid_time_zone_specification (zone);
              rule = "<" + name + tzbuf;
              zone_string = rule.c_str ();
            }
        }
      else
        invalid_time_zone_specification (zone);

      new_tz = tzalloc (zone_string);
      if (!new_tz)
        {
          if (errno == ENOMEM)
            memory_full (SIZE_MAX);
          invalid_time_zone_specification (zone);
        }
    }

  if (settz)
    {
      // The entry, tzset and local_tz change together.
      if (tolva_setenv_TZ (zone_string) != 0)
        {
          tzfree (new_tz);
          memory_full (SIZE_MAX);
        }
      tzset ();
      timezone_t old = local_tz;
      local_tz = new_tz;
      local_tz_ready = true;
      if (old != local_tz)
        tzfree (old);
    }
  return new_tz;
}

void
init_timefns (void)
{
  char const *tz = getenv ("TZ");
  tzlookup (tz ? build_string (tz) : Qwall, true);
}

// ---- Formatting ----

// Format the NUL-separated pieces of FORMAT (LEN bytes, possibly holding
// NULs) into S, with a NUL between pieces.  0 with errno on failure; on
// success errno is as on entry.
static size_t
tolva_nmemftime (char *s, size_t maxsize, char const *format, size_t format_len,
                 struct tm const *tp, timezone_t tz, int ns)
{
  int saved_errno = errno;
  char const *format_end = format + format_len;
  size_t total = 0;
  for (;;)
    {
      errno = 0;
      size_t result = nstrftime (s, maxsize, format, tp, tz, ns);
      if (result == 0 && errno != 0)
        return 0;
      total += result;
      char const *piece_end = format + strlen (format);
      if (piece_end == format_end)
        break;
      // Keep the NUL that nstrftime wrote, and go on after it.
      if (s)
        {
          s += result + 1;
          maxsize -= result + 1;
        }
      else if (maxsize != SIZE_MAX)
        maxsize -= result + 1;
      total++;
      format = piece_end + 1;
    }
  errno = saved_errno;
  return total;
}

// Room tried on the stack before measuring.
constexpr size_t FORMAT_STACK_SIZE = 4000;

// FORMAT of the time T in ZONE as a Lisp string; *TMP gets the broken-down
// time.
static lisp_value
format_time_string (char const *format, ptrdiff_t formatlen, struct timespec t,
                    lisp_value zone, struct tm *tmp)
{
  zone_object tz (tzlookup (zone, false));
  time_t secs = t.tv_sec;
  int ns = int (t.tv_nsec);
  if (!localtime_rz (tz.tz, &secs, tmp))
    time_error (errno);

  char buffer[FORMAT_STACK_SIZE];
  errno = 0;
  size_t len = tolva_nmemftime (buffer, sizeof buffer, format, size_t (formatlen), tmp,
                                tz.tz, ns);
  if (len != 0 || errno == 0)
    return make_string (buffer, ptrdiff_t (len));
  if (errno != ERANGE)
    time_error (errno);

  // Too long for the stack: measure, then format into the heap.
  for (;;)
    {
      errno = 0;
      len = tolva_nmemftime (nullptr, SIZE_MAX, format, size_t (formatlen), tmp, tz.tz, ns);
      if (len == 0 && errno != 0)
        time_error (errno);
      if (size_t (STRING_BYTES_BOUND) < len)
        string_overflow ();
      std::unique_ptr<char[]> buf (new char[len + 1]);
      errno = 0;
      size_t n = tolva_nmemftime (buf.get (), len + 1, format, size_t (formatlen), tmp,
                                  tz.tz, ns);
      if (n != 0 || errno == 0)
        return make_string (buf.get (), ptrdiff_t (n));
      if (errno != ERANGE)
        time_error (errno);
    }
}

DEFUN ("format-time-string", Fformat_time_string, Sformat_time_string, 1, 3, 0,
       doc: /* Use FORMAT-STRING to format the time value TIME.
A time value that is omitted or nil stands for the current time,
a number stands for that many seconds, an integer pair (TICKS . HZ)
stands for TICKS/HZ seconds, and an integer list (HI LO US PS) stands
for HI*2**16 + LO + US/10**6 + PS/10**12 seconds.  This function
treats seconds as time since the epoch of 1970-01-01 00:00:00 UTC.

The optional ZONE is omitted or nil for Tolva local time, t for
Universal Time, `wall' for system wall clock time, or a string as in
the TZ environment variable.  It can also be a list (as from
`current-time-zone') or an integer (as from `decode-time') applied
without consideration for daylight saving time.

The value is a copy of FORMAT-STRING, but with certain constructs
replaced by text describing the time: %Y year, %m month, %d day,
%H hour, %M minute, %S second, %N nanoseconds, %z and %:z offsets,
%Z zone abbreviation, and the other conversions of the system's
strftime, each taking the flags _ - 0 + ^ # and a field width.  */)
  (lisp_value format_string, lisp_value timeval, lisp_value zone)
{
  struct timespec t = lisp_time_argument (timeval);
  CHECK_STRING (format_string);
  std::string format = encoded_bytes (format_string);
  struct tm tm;
  return format_time_string (format.c_str (), ptrdiff_t (format.size ()), t, zone, &tm);
}

// ---- Calendar conversion ----

DEFUN ("decode-time", Fdecode_time, Sdecode_time, 0, 3, 0,
       doc: /* Decode a timestamp into (SEC MINUTE HOUR DAY MONTH YEAR DOW DST UTCOFF).
The optional TIME is the time value to convert.  See
`format-time-string' for the various forms of a time value.

The optional ZONE is omitted or nil for Tolva local time, t for
Universal Time, `wall' for system wall clock time, or a string as in
the TZ environment variable.  It can also be a list (as from
`current-time-zone') or an integer (the UTC offset in seconds).

The optional FORM specifies the form of the SEC member.  If `integer',
SEC is an integer; if t, SEC has the same precision as TIME.

MINUTE, HOUR, DAY and MONTH are integers from 0-59, 0-23, 1-31 and 1-12;
YEAR is the full year; DOW is the day of week, 0 for Sunday; DST is t
for daylight saving time, nil if not, and -1 if unknown; UTCOFF is the
offset east of UTC in seconds.  */)
  (lisp_value specified_time, lisp_value zone, lisp_value form)
{
  if (SYMBOL_WITH_POS_P (form) && symbols_with_pos_enabled)
    form = XSYMBOL_WITH_POS (form)->sym;

  lisp_time lt = { Qnil, make_fixnum (1) };
  time_t secs;
  if (BASE_EQ (form, Qt))
    {
      lt = lisp_time_struct (specified_time);
      struct timespec whole = ticks_hz_to_timespec (integer_floor_div (lt.ticks, lt.hz),
                                                    make_fixnum (1));
      if (!timespec_valid_p (whole))
        time_overflow ();
      secs = whole.tv_sec;
    }
  else
    secs = lisp_seconds_argument (specified_time);

  struct tm local_tm;
  {
    zone_object tz (tzlookup (zone, false));
    if (!localtime_rz (tz.tz, &secs, &local_tm))
      time_error (errno);
  }

  lisp_value sec = make_fixnum (local_tm.tm_sec);
  if (BASE_EQ (form, Qt) && !fixnum_is (lt.hz, 1))
    {
      // (SECOND * HZ + TICKS mod HZ . HZ)
      mpz_temp t (lt.ticks), h (lt.hz), r;
      mpz_fdiv_r (r, t, h);
      mpz_mul_ui (h, h, unsigned (local_tm.tm_sec));
      mpz_add (r, r, h);
      sec = Fcons (make_integer_from (r), lt.hz);
    }

  lisp_value dst = (local_tm.tm_isdst > 0 ? Qt
                    : local_tm.tm_isdst == 0 ? Qnil : make_fixnum (-1));
  lisp_value items[] = {
    sec,
    make_fixnum (local_tm.tm_min),
    make_fixnum (local_tm.tm_hour),
    make_fixnum (local_tm.tm_mday),
    make_fixnum (local_tm.tm_mon + 1),
    make_int (intmax_t (local_tm.tm_year) + 1900),
    make_fixnum (local_tm.tm_wday),
    dst,
    make_int (local_tm.tm_gmtoff),
  };
  lisp_value result = Qnil;
  for (int i = int (sizeof items / sizeof *items) - 1; 0 <= i; i--)
    result = Fcons (items[i], result);
  return result;
}

// The value of the calendar field OBJ less OFFSET as an int; signals
// unless OBJ is a fixnum and the difference fits.
static int
check_tm_member (lisp_value obj, int offset)
{
  CHECK_FIXNUM (obj);
  intmax_t n = XFIXNUM (obj) - offset;
  if (n < INT_MIN || INT_MAX < n)
    time_overflow ();
  return int (n);
}

DEFUN ("encode-time", Fencode_time, Sencode_time, 1, MANY, 0,
       doc: /* Convert TIME to a timestamp.

TIME is a list (SECOND MINUTE HOUR DAY MONTH YEAR IGNORED DST ZONE)
in the style of `decode-time', so that (encode-time (decode-time ...))
works.  In this list, ZONE can be nil for Tolva local time, t for
Universal Time, `wall' for system wall clock time, or a string as in
the TZ environment variable.  ZONE can also be a list or an integer.
DST is t if daylight saving time is in effect, nil if it is not in
effect, and -1 if daylight saving information is not available.
Also, the first two elements of TIME may be any time value; they
specify the second field.

Out-of-range values for SECOND, MINUTE, HOUR, DAY, or MONTH are
allowed, so that (for example) a DAY of 0 means the day preceding
the given month.

The obsolescent calling form is also accepted:
(encode-time SECOND MINUTE HOUR DAY MONTH YEAR &optional . ZONE)
usage: (encode-time TIME &rest OBSOLESCENT-ARGUMENTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  struct tm tm = {};
  lisp_value zone = Qnil;
  lisp_value secarg, minarg, hourarg, mdayarg, monarg, yeararg;
  tm.tm_isdst = -1;

  if (nargs == 1)
    {
      lisp_value tail = args[0];
      lisp_value parts[6];
      for (int i = 0; i < 6; i++, tail = XCDR (tail))
        {
          CHECK_CONS (tail);
          parts[i] = XCAR (tail);
        }
      secarg = parts[0], minarg = parts[1], hourarg = parts[2];
      mdayarg = parts[3], monarg = parts[4], yeararg = parts[5];
      if (!NILP (tail))
        {
          // (DOW DST ZONE ...)
          CHECK_CONS (tail);
          lisp_value dst_tail = XCDR (tail);
          CHECK_CONS (dst_tail);
          lisp_value zone_tail = XCDR (dst_tail);
          CHECK_CONS (zone_tail);
          lisp_value dst = XCAR (dst_tail);
          zone = XCAR (zone_tail);
          if (SYMBOLP (dst) && !FIXNUMP (zone) && !CONSP (zone))
            tm.tm_isdst = !NILP (dst);
        }
    }
  else if (nargs < 6)
    xsignal2 (Qwrong_number_of_arguments, Qencode_time, make_fixnum (nargs));
  else
    {
      if (6 < nargs)
        zone = args[nargs - 1];
      secarg = args[0], minarg = args[1], hourarg = args[2];
      mdayarg = args[3], monarg = args[4], yeararg = args[5];
    }

  // The second may be any time value; its fraction is kept aside.
  lisp_time lt = lisp_time_struct (secarg);
  lisp_value whole, fraction;
  if (fixnum_is (lt.hz, 1))
    {
      whole = lt.ticks;
      fraction = make_fixnum (0);
    }
  else
    {
      mpz_temp t (lt.ticks), h (lt.hz), q, r;
      mpz_fdiv_qr (q, r, t, h);
      whole = make_integer_from (q);
      fraction = make_integer_from (r);
    }

  tm.tm_sec = check_tm_member (whole, 0);
  tm.tm_min = check_tm_member (minarg, 0);
  tm.tm_hour = check_tm_member (hourarg, 0);
  tm.tm_mday = check_tm_member (mdayarg, 0);
  tm.tm_mon = check_tm_member (monarg, 1);
  tm.tm_year = check_tm_member (yeararg, 1900);
  tm.tm_wday = -1;

  time_t value;
  int err;
  {
    zone_object tz (tzlookup (zone, false));
    value = mktime_z (tz.tz, &tm);
    err = errno;
  }
  if (tm.tm_wday < 0)
    time_error (err);

  if (fixnum_is (lt.hz, 1))
    return (current_time_list
            ? list2 (make_int (floor_div (value, 65536)), make_fixnum (floor_mod (value, 65536)))
            : make_int (value));
  mpz_temp t (lt.hz), r (fraction);
  mpz_temp s;
  mpz_set_intmax (s, value);
  mpz_mul (t, t, s);
  mpz_add (t, t, r);
  return Fcons (make_integer_from (t), lt.hz);
}

DEFUN ("current-time-string", Fcurrent_time_string, Scurrent_time_string, 0, 2, 0,
       doc: /* Return the current local time, as a human-readable string.
Programs can use this function to decode a time,
since the number of columns in each field is fixed
if the year is in the range 1000-9999.
The format is `Sun Sep 16 01:03:52 1973'.
However, see also the functions `decode-time' and `format-time-string'
which provide a much more powerful and general facility.

If SPECIFIED-TIME is given, it is the time value to format instead of
the current time.  See `format-time-string' for the various forms of a
time value.

The optional ZONE is omitted or nil for Tolva local time, t for
Universal Time, `wall' for system wall clock time, or a string as in
the TZ environment variable.  It can also be a list (as from
`current-time-zone') or an integer (as from `decode-time').  */)
  (lisp_value specified_time, lisp_value zone)
{
  time_t value = lisp_seconds_argument (specified_time);
  struct tm tm;
  {
    zone_object tz (tzlookup (zone, false));
    if (!localtime_rz (tz.tz, &value, &tm))
      time_error (errno);
  }

  static char const wday_name[][4] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
  static char const mon_name[][4] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
  char buf[64];
  int len = snprintf (buf, sizeof buf, "%s %s%3d %02d:%02d:%02d %jd",
                      wday_name[tm.tm_wday], mon_name[tm.tm_mon], tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, intmax_t (tm.tm_year) + 1900);
  return make_unibyte_string (buf, len);
}

DEFUN ("current-time-zone", Fcurrent_time_zone, Scurrent_time_zone, 0, 2, 0,
       doc: /* Return the offset and name for the local time zone.
This returns a list of the form (OFFSET NAME).
OFFSET is an integer number of seconds ahead of UTC (east of Greenwich).
    A negative value means west of Greenwich.
NAME is a string giving the name of the time zone.
If SPECIFIED-TIME is given, the time zone offset is determined from it
instead of using the current time.  The argument should be a Lisp
time value; see `format-time-string' for the various forms of a time
value.

The optional ZONE is omitted or nil for Tolva local time, t for
Universal Time, `wall' for system wall clock time, or a string as in
the TZ environment variable.  It can also be a list (as from
`current-time-zone') or an integer (as from `decode-time').  */)
  (lisp_value specified_time, lisp_value zone)
{
  struct timespec value = make_timespec (lisp_seconds_argument (specified_time), 0);
  struct tm local_tm;
  lisp_value zone_name = format_time_string ("%Z", 2, value, zone, &local_tm);
  long offset = local_tm.tm_gmtoff;

  if (SCHARS (zone_name) == 0)
    {
      // No abbreviation: name the zone by its offset, as -05 or +0530.
      long am = offset < 0 ? -offset : offset;
      char buf[32];
      int m = int (am / 60 % 60), s = int (am % 60);
      int len = snprintf (buf, sizeof buf, "%c%.2ld%.*d%.*d", offset < 0 ? '-' : '+',
                          am / 3600, am % 3600 != 0 ? 2 : 0, m, s != 0 ? 2 : 0, s);
      zone_name = make_unibyte_string (buf, len);
    }
  return list2 (make_int (offset), zone_name);
}

DEFUN ("set-time-zone-rule", Fset_time_zone_rule, Sset_time_zone_rule, 1, 1, 0,
       doc: /* Set the Tolva local time zone using TZ, a string specifying a time zone rule.
If TZ is nil or `wall', use system wall clock time; this differs from
the usual convention for ZONE arguments, where nil means Tolva local time.
If TZ is t, use Universal Time.  If TZ is a list (as from
`current-time-zone') or an integer (as from `decode-time'), use the
specified time zone without consideration for daylight saving time.

Instead of calling this function, you typically want something else.
To temporarily use a different time zone rule for just one invocation
of `decode-time', `encode-time', or `format-time-string', pass the
function a ZONE argument.  To change local time consistently
throughout Tolva, call (setenv "TZ" TZ): this changes both the
environment of the Tolva process and the variable
`process-environment', whereas `set-time-zone-rule' affects only the
former.  */)
  (lisp_value tz)
{
  tzlookup (NILP (tz) ? Qwall : tz, true);
  return Qnil;
}

// ---- Registration ----

void
syms_of_timefns (void)
{
  DEFSYM (Qwall, "wall");
  DEFSYM (Qlist, "list");
  DEFSYM (Qinteger, "integer");
  DEFSYM (Qencode_time, "encode-time");

  DEFVAR_BOOL ("current-time-list", current_time_list,
               doc: /* Whether `current-time' returns a (HIGH LOW USEC PSEC) list.
If nil, it returns a (TICKS . HZ) pair instead.  */);
  current_time_list = true;

  flt_radix_power = make_vector (FLT_RADIX_POWER_SIZE, Qnil);
  staticpro (&flt_radix_power);

  defsubr (&Scurrent_time);
  defsubr (&Scurrent_cpu_time);
  defsubr (&Stime_convert);
  defsubr (&Stime_add);
  defsubr (&Stime_subtract);
  defsubr (&Stime_less_p);
  defsubr (&Stime_equal_p);
  defsubr (&Sfloat_time);
  defsubr (&Sformat_time_string);
  defsubr (&Sdecode_time);
  defsubr (&Sencode_time);
  defsubr (&Scurrent_time_string);
  defsubr (&Scurrent_time_zone);
  defsubr (&Sset_time_zone_rule);
}
