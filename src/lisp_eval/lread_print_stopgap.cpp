// Stand-ins for services of other subsystems that the reader and printer
// need before those subsystems exist.  See lread_print_stopgap.h.


#include "lisp.h"
#include "lread_print_stopgap.h"

// ---- Bignums ----

static lisp_value
bignum_from_mpz (const mpz_t z)
{
  if (mpz_fits_slong_p (z) && !FIXNUM_OVERFLOW_P (mpz_get_si (z)))
    return make_fixnum (mpz_get_si (z));
  lisp_bignum *b = ALLOCATE_PSEUDOVECTOR (lisp_bignum, value, PVEC_BIGNUM);
  mpz_init_set (b->value, z);
  return make_lisp_vectorlike (b);
}

lisp_value
stopgap_make_bignum_str (const char *digits, int base)
{
  mpz_t z;
  if (*digits == '+')
    digits++;
  mpz_init (z);
  int r = mpz_set_str (z, digits, base);
  eassert (r == 0);
  (void) r;
  lisp_value v = bignum_from_mpz (z);
  mpz_clear (z);
  return v;
}

lisp_value
stopgap_make_integer_u64 (uint64_t n, bool negative)
{
  mpz_t z;
  mpz_init (z);
  mpz_import (z, 1, -1, sizeof n, 0, 0, &n);
  if (negative)
    mpz_neg (z, z);
  lisp_value v = bignum_from_mpz (z);
  mpz_clear (z);
  return v;
}

// ---- Documentation strings ----

lisp_value
stopgap_get_doc_string (lisp_value ref)
{
  xsignal2 (Qerror, build_string ("Documentation strings in files are not available"), ref);
}
