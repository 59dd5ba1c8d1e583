// Integers beyond the fixnum range, backed by GMP.
//
// A bignum never holds a value in the fixnum range: every constructor that
// takes an arbitrary value normalises it first, so equal integers of the
// fixnum range are always `eq'.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lisp_objects/bignum.h"
#include "lisp_objects/pdumper.h"
#include "os_services/sysdep_random.h"

mpz_t mpz[5];

// GMP's own limits, in limbs, on the size of a product, a shifted value and
// a power; beyond them GMP would abort instead of failing.
constexpr uintmax_t GMP_MUL_LIMBS_MAX = INT_MAX;
constexpr uintmax_t GMP_SHIFT_LIMBS_MAX = INT_MAX - 1;
constexpr uintmax_t GMP_POW_LIMBS_MAX = INT_MAX - 4;

// Integers of up to this many bits are allowed whatever integer-width says.
constexpr uintmax_t INTEGER_WIDTH_FLOOR = 128;

// ---- Memory ----

// GMP calls these from inside its own C code, so they must never unwind
// through it: a failure that the program's allocator would signal ends the
// program instead, as GMP's default allocator does.  The guarded operations
// below and the early integer-width checks keep absurd requests away.
[[noreturn]] static void
gmp_memory_exhausted (void)
{
  fatal ("Memory exhausted in bignum arithmetic");
}

static void *
xmalloc_for_gmp (size_t size)
{
  try
    {
      return xmalloc (size);
    }
  catch (...)
    {
      gmp_memory_exhausted ();
    }
}

static void *
xrealloc_for_gmp (void *ptr, size_t, size_t size)
{
  try
    {
      return xrealloc (ptr, size);
    }
  catch (...)
    {
      gmp_memory_exhausted ();
    }
}

static void
xfree_for_gmp (void *ptr, size_t)
{
  xfree (ptr);
}

// Start-up, every run: GMP's memory functions and the scratch registers.
void
init_bignum (void)
{
  static bool registers_made;
  integer_width = 1 << 16;
  mp_set_memory_functions (xmalloc_for_gmp, xrealloc_for_gmp, xfree_for_gmp);
  if (!registers_made)
    {
      for (mpz_t &z : mpz)
        mpz_init (z);
      registers_made = true;
    }
}

// ---- Making bignums ----

bool
integer_width_exceeded (uintmax_t bits)
{
  return bits > INTEGER_WIDTH_FLOOR && bits > uintmax_t (integer_width);
}

// A new bignum that takes over the value of Z (which lies outside the
// fixnum range), leaving Z zero.
static lisp_value
make_bignum_taking (mpz_t z)
{
  if (integer_width_exceeded (mpz_sizeinbase (z, 2)))
    xsignal0 (Qoverflow_error);
  lisp_bignum *b = ALLOCATE_PSEUDOVECTOR (lisp_bignum, value, PVEC_BIGNUM);
  mpz_init (b->value);
  mpz_swap (b->value, z);
  return make_lisp_vectorlike (b);
}

lisp_value
make_integer_mpz (void)
{
  if (mpz_fits_slong_p (mpz[0]))
    {
      long v = mpz_get_si (mpz[0]);
      if (!FIXNUM_OVERFLOW_P (v))
        return make_fixnum (v);
    }
  return make_bignum_taking (mpz[0]);
}

lisp_value
make_bigint (intmax_t n)
{
  mpz_set_intmax (mpz[0], n);
  return make_bignum_taking (mpz[0]);
}

lisp_value
make_biguint (uintmax_t n)
{
  mpz_set_uintmax (mpz[0], n);
  return make_bignum_taking (mpz[0]);
}

lisp_value
make_neg_biguint (uintmax_t n)
{
  mpz_set_uintmax (mpz[0], n);
  mpz_neg (mpz[0], mpz[0]);
  return make_bignum_taking (mpz[0]);
}

// A bignum parsed from the digits NUM in BASE.  Not normalised: callers pass
// only digit strings whose value lies outside the fixnum range.
lisp_value
make_bignum_str (const char *num, int base)
{
  lisp_bignum *b = ALLOCATE_PSEUDOVECTOR (lisp_bignum, value, PVEC_BIGNUM);
  mpz_init (b->value);
  int check = mpz_set_str (b->value, num, base);
  eassert (check == 0);
  (void) check;
  return make_lisp_vectorlike (b);
}

// The integer D truncated toward zero; an infinity or NaN overflows.
lisp_value
double_to_integer (double d)
{
  if (!std::isfinite (d))
    xsignal0 (Qoverflow_error);
  // Every double of magnitude below 2^61 truncates into the fixnum range.
  if (std::fabs (d) < 0x1p61)
    return make_fixnum (intmax_t (d));
  mpz_set_d (mpz[0], d);
  return make_integer_mpz ();
}

// ---- Native integers ----

void
mpz_set_intmax_slow (mpz_t z, intmax_t v)
{
  uintmax_t magnitude = v < 0 ? -uintmax_t (v) : uintmax_t (v);
  mpz_set_uintmax_slow (z, magnitude);
  if (v < 0)
    mpz_neg (z, z);
}

void
mpz_set_uintmax_slow (mpz_t z, uintmax_t v)
{
  mp_limb_t *limb = mpz_limbs_write (z, 1);
  limb[0] = v;
  mpz_limbs_finish (z, v != 0);
}

bool
mpz_to_intmax (const mpz_t z, intmax_t *pi)
{
  if (!mpz_fits_slong_p (z))
    return false;
  *pi = mpz_get_si (z);
  return true;
}

bool
mpz_to_uintmax (const mpz_t z, uintmax_t *pi)
{
  if (!mpz_fits_ulong_p (z))
    return false;
  *pi = mpz_get_ui (z);
  return true;
}

// X's value, or 0 when it does not fit (a bignum is never 0).
intmax_t
bignum_to_intmax (lisp_value x)
{
  intmax_t i;
  return mpz_to_intmax (xbignum_val (x), &i) ? i : 0;
}

uintmax_t
bignum_to_uintmax (lisp_value x)
{
  uintmax_t i;
  return mpz_to_uintmax (xbignum_val (x), &i) ? i : 0;
}

// Z as a double, rounded to nearest with ties to even.  The top 64 bits of
// the magnitude are converted by the hardware (which rounds correctly),
// with every lower bit folded into the lowest one as a sticky bit so that a
// value just above a tie is not mistaken for the tie.
double
mpz_get_d_rounded (const mpz_t z)
{
  size_t bits = mpz_sizeinbase (z, 2);
  // From 2^1024 on, every value rounds to an infinity.
  if (bits > 1024)
    return mpz_sgn (z) < 0 ? -HUGE_VAL : HUGE_VAL;
  if (bits <= 64)
    {
      double d = double (mpz_getlimbn (z, 0));
      return mpz_sgn (z) < 0 ? -d : d;
    }
  size_t n = mpz_size (z);
  int top_bits = int (bits - 64 * (n - 1));   // 1 to 64
  mp_limb_t hi = mpz_getlimbn (z, n - 1);
  mp_limb_t next = mpz_getlimbn (z, n - 2);
  uint64_t top;
  bool sticky;
  if (top_bits == 64)
    {
      top = hi;
      sticky = next != 0;
    }
  else
    {
      top = (hi << (64 - top_bits)) | (next >> top_bits);
      sticky = (next << (64 - top_bits)) != 0;
    }
  for (size_t i = 0; !sticky && i + 2 < n; i++)
    sticky = mpz_getlimbn (z, i) != 0;
  double d = std::ldexp (double (top | sticky), int (bits - 64));
  return mpz_sgn (z) < 0 ? -d : d;
}

double
bignum_to_double (lisp_value x)
{
  return mpz_get_d_rounded (xbignum_val (x));
}

// ---- Guarded GMP operations ----

void
tolva_mpz_mul (mpz_t rop, const mpz_t op1, const mpz_t op2)
{
  if (mpz_size (op1) + mpz_size (op2) > GMP_MUL_LIMBS_MAX)
    xsignal0 (Qoverflow_error);
  mpz_mul (rop, op1, op2);
}

void
tolva_mpz_mul_2exp (mpz_t rop, const mpz_t op1, uintmax_t op2)
{
  if (op2 / GMP_NUMB_BITS > GMP_SHIFT_LIMBS_MAX - mpz_size (op1))
    xsignal0 (Qoverflow_error);
  mpz_mul_2exp (rop, op1, op2);
}

void
tolva_mpz_pow_ui (mpz_t rop, const mpz_t base, uintmax_t exp)
{
  uintmax_t size = mpz_size (base);
  if (size != 0 && exp >= GMP_POW_LIMBS_MAX / size + (GMP_POW_LIMBS_MAX % size != 0))
    xsignal0 (Qoverflow_error);
  mpz_pow_ui (rop, base, exp);
}

// ---- Digits ----

// Bytes needed for NUM's digits in BASE, its sign and a terminating NUL.
ptrdiff_t
bignum_bufsize (lisp_value num, int base)
{
  return mpz_sizeinbase (xbignum_val (num), std::abs (base)) + 2;
}

// Write NUM's digits in BASE (negative for upper-case letters) into BUF of
// SIZE bytes, at least bignum_bufsize; return the text's length.
ptrdiff_t
bignum_to_c_string (char *buf, ptrdiff_t size, lisp_value num, int base)
{
  eassert (bignum_bufsize (num, base) <= size);
  mpz_get_str (buf, base, xbignum_val (num));
  return ptrdiff_t (strlen (buf));
}

lisp_value
bignum_to_string (lisp_value num, int base)
{
  ptrdiff_t size = bignum_bufsize (num, base);
  constexpr ptrdiff_t STACK_BUF = 16384;
  if (size <= STACK_BUF)
    {
      char buf[STACK_BUF];
      ptrdiff_t n = bignum_to_c_string (buf, size, num, base);
      return make_unibyte_string (buf, n);
    }
  std::unique_ptr<char, void (*) (void *)> buf (static_cast<char *> (xmalloc (size)), xfree);
  ptrdiff_t n = bignum_to_c_string (buf.get (), size, num, base);
  return make_unibyte_string (buf.get (), n);
}

// ---- Argument checks ----

// X as a native integer in [LO, HI]; args-out-of-range (X LO HI) otherwise.
intmax_t
check_integer_range (lisp_value x, intmax_t lo, intmax_t hi)
{
  CHECK_INTEGER (x);
  intmax_t i = 0;
  if (!(FIXNUMP (x) ? (i = XFIXNUM (x), true) : mpz_to_intmax (xbignum_val (x), &i))
      || i < lo || i > hi)
    args_out_of_range_3 (x, make_int (lo), make_int (hi));
  return i;
}

uintmax_t
check_uinteger_max (lisp_value x, uintmax_t m)
{
  CHECK_INTEGER (x);
  uintmax_t i = 0;
  bool ok = (FIXNUMP (x)
             ? XFIXNUM (x) >= 0 && (i = uintmax_t (XFIXNUM (x)), true)
             : mpz_to_uintmax (xbignum_val (x), &i));
  if (!ok || i > m)
    args_out_of_range_3 (x, make_fixnum (0), make_uint (m));
  return i;
}

// X as an int: 0 for any negative integer, X itself up to INT_MAX.
int
check_int_nonnegative (lisp_value x)
{
  CHECK_INTEGER (x);
  if (FIXNUMP (x) ? XFIXNUM (x) < 0 : mpz_sgn (xbignum_val (x)) < 0)
    return 0;
  if (!FIXNUMP (x) || XFIXNUM (x) > INT_MAX)
    args_out_of_range_3 (x, make_fixnum (0), make_fixnum (INT_MAX));
  return int (XFIXNUM (x));
}

// ---- Random bignums ----

// A uniform draw in [0, LIMIT): limbs from the most significant down,
// rejecting any draw that reaches LIMIT.
lisp_value
get_random_bignum (lisp_value limit)
{
  const __mpz_struct *lim = xbignum_val (limit);
  eassert (mpz_sgn (lim) > 0);
  size_t nlimbs = mpz_size (lim);
  const mp_limb_t *lp = mpz_limbs_read (lim);
  mp_limb_t top = lp[nlimbs - 1];
  // With one limb the top limb must stay strictly below LIMIT; with more it
  // may equal LIMIT's top limb, and the lower limbs decide.
  mp_limb_t m = nlimbs >= 2 ? top + 1 : top;
  mp_limb_t *rp = mpz_limbs_write (mpz[0], nlimbs);
  for (;;)
    {
      mp_limb_t r = get_random_ulong ();
      if (m != 0)
        {
          while (r - r % m > UINT64_MAX - m + 1)
            r = get_random_ulong ();
          r %= m;
        }
      rp[nlimbs - 1] = r;
      bool equal_so_far = r == top;
      bool too_big = false;
      for (size_t i = nlimbs - 1; i-- > 0;)
        {
          mp_limb_t x = get_random_ulong ();
          if (equal_so_far)
            {
              if (x > lp[i])
                {
                  too_big = true;
                  break;
                }
              equal_so_far = x == lp[i];
            }
          rp[i] = x;
        }
      if (!too_big && !equal_so_far)
        break;
    }
  mpz_limbs_finish (mpz[0], nlimbs);
  return make_integer_mpz ();
}

void
syms_of_bignum (void)
{
  DEFSYM (Qoverflow_error, "overflow-error");

  DEFVAR_INT ("integer-width", integer_width,
              doc: /* Maximum number N of bits in safely-calculated integers.
Integers with absolute values less than 2**N do not signal a range error.
N should be nonnegative.  */);
  integer_width = 1 << 16;
}
