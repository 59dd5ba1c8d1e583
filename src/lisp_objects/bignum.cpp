// Integers beyond the fixnum range, backed by GMP.

#include "lisp.h"

// A bignum holding the value of Z, which lies outside the fixnum range.
static lisp_value
make_bignum_from_mpz (const mpz_t z)
{
  lisp_bignum *b = ALLOCATE_PSEUDOVECTOR (lisp_bignum, value, PVEC_BIGNUM);
  mpz_init_set (b->value, z);
  return make_lisp_vectorlike (b);
}

lisp_value
make_bigint (intmax_t n)
{
  mpz_t z;
  mpz_init_set_si (z, n);
  lisp_value v = make_bignum_from_mpz (z);
  mpz_clear (z);
  return v;
}

lisp_value
make_biguint (uintmax_t n)
{
  mpz_t z;
  mpz_init_set_ui (z, n);
  lisp_value v = make_bignum_from_mpz (z);
  mpz_clear (z);
  return v;
}
