// The bignum layer's interface as the time functions use it.  Stopgap: until
// the number layer's bignum.h is in the tree, the least of it is defined
// here; once it is, this header only includes it.  Delete this file then.
#pragma once

#if __has_include("bignum.h")
# include "bignum.h"
#else
# include "lisp.h"

// Scratch registers: 0 is the result that make_integer_mpz consumes.
inline mpz_t mpz[5];
inline struct timefns_scratch_init
{
  timefns_scratch_init ()
  {
    for (auto &z : mpz)
      mpz_init (z);
  }
} timefns_scratch_init_once;

inline const __mpz_struct *
xbignum_val (lisp_value i)
{
  return XBIGNUM (i)->value;
}

inline void
mpz_set_integer (mpz_t z, lisp_value i)
{
  if (FIXNUMP (i))
    mpz_set_si (z, XFIXNUM (i));
  else
    mpz_set (z, xbignum_val (i));
}

inline void mpz_set_intmax (mpz_t z, intmax_t v) { mpz_set_si (z, v); }

inline bool
mpz_to_intmax (const mpz_t z, intmax_t *pi)
{
  if (!mpz_fits_slong_p (z))
    return false;
  *pi = mpz_get_si (z);
  return true;
}

// The integer in register 0, normalised.
inline lisp_value
make_integer_mpz (void)
{
  if (mpz_fits_slong_p (mpz[0]))
    return make_int (mpz_get_si (mpz[0]));
  lisp_bignum *b = ALLOCATE_PSEUDOVECTOR (lisp_bignum, value, PVEC_BIGNUM);
  mpz_init_set (b->value, mpz[0]);
  return make_lisp_vectorlike (b);
}
#endif
