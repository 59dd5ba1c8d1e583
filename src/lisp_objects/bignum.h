// Integers of any size: bignums, the scratch GMP registers, and the
// conversions between Lisp integers, native integers, doubles and digits.
#pragma once

#include "lisp_objects/lisp.h"

static_assert (GMP_NUMB_BITS == 64 && sizeof (mp_limb_t) == sizeof (uintmax_t),
               "bignum code assumes 64-bit GMP limbs without nails");
static_assert (sizeof (long) == sizeof (intmax_t),
               "GMP's long interfaces must carry a whole native integer");

// ---- Scratch registers ----

// Five GMP integers shared by all integer arithmetic.  Register 0 is the
// result that make_integer_mpz consumes; 1 to 4 hold operands and
// temporaries within one operation.  No Lisp code runs between filling a
// register and consuming it.
extern mpz_t mpz[5];

void init_bignum (void);

// ---- Making integers ----

// The Lisp integer in register 0: a fixnum when it fits, otherwise a new
// bignum that takes over the register's limbs.  Signals overflow-error
// beyond integer-width.
lisp_value make_integer_mpz (void);
lisp_value make_neg_biguint (uintmax_t n);
lisp_value make_bignum_str (const char *num, int base);
lisp_value double_to_integer (double d);

// ---- Reading integers ----

inline const __mpz_struct *
xbignum_val (lisp_value i)
{
  return XBIGNUM (i)->value;
}

// The GMP integer of I: a bignum's own value, or a fixnum's value placed in
// the scratch register TMP.
inline const __mpz_struct *
bignum_integer (mpz_t *tmp, lisp_value i)
{
  if (FIXNUMP (i))
    {
      mpz_set_si (*tmp, XFIXNUM (i));
      return *tmp;
    }
  return xbignum_val (i);
}

// Store the value of the integer I into Z.
inline void
mpz_set_integer (mpz_t z, lisp_value i)
{
  if (FIXNUMP (i))
    mpz_set_si (z, XFIXNUM (i));
  else
    mpz_set (z, xbignum_val (i));
}

void mpz_set_intmax_slow (mpz_t z, intmax_t v);
void mpz_set_uintmax_slow (mpz_t z, uintmax_t v);
inline void mpz_set_intmax (mpz_t z, intmax_t v) { mpz_set_si (z, v); }
inline void mpz_set_uintmax (mpz_t z, uintmax_t v) { mpz_set_ui (z, v); }

bool mpz_to_intmax (const mpz_t z, intmax_t *pi);
bool mpz_to_uintmax (const mpz_t z, uintmax_t *pi);
intmax_t bignum_to_intmax (lisp_value x);
uintmax_t bignum_to_uintmax (lisp_value x);

// Correctly rounded (to nearest, ties to even) conversions to double.
double mpz_get_d_rounded (const mpz_t z);
double bignum_to_double (lisp_value x);

// ---- Guarded GMP operations ----

// These refuse, with overflow-error, results too large for GMP itself; the
// integer-width limit applies only when a result is boxed.
void tolva_mpz_mul (mpz_t rop, const mpz_t op1, const mpz_t op2);
void tolva_mpz_mul_2exp (mpz_t rop, const mpz_t op1, uintmax_t op2);
void tolva_mpz_pow_ui (mpz_t rop, const mpz_t base, uintmax_t exp);

// Whether an integer of at least BITS bits would be refused by integer-width.
bool integer_width_exceeded (uintmax_t bits);

// ---- Digits ----

ptrdiff_t bignum_bufsize (lisp_value num, int base);
ptrdiff_t bignum_to_c_string (char *buf, ptrdiff_t size, lisp_value num, int base);
lisp_value bignum_to_string (lisp_value num, int base);

// ---- Argument checks ----

intmax_t check_integer_range (lisp_value x, intmax_t lo, intmax_t hi);
uintmax_t check_uinteger_max (lisp_value x, uintmax_t m);
int check_int_nonnegative (lisp_value x);

// An integer uniformly distributed in [0, LIMIT) for a positive bignum LIMIT.
lisp_value get_random_bignum (lisp_value limit);
