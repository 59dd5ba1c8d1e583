// Calling the formatter from C++ tests.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "lisp_objects/lisp.h"
#include "lisp_test.h"

inline lisp_value
lisp_text (const std::string &s)
{
  // The length is passed explicitly, so NUL bytes inside S are kept.
  return make_string (s.data (), ptrdiff_t (s.size ()));
}

inline std::string
text_of (lisp_value s)
{
  // Counts bytes, not characters: a raw byte E9 in a multibyte string comes back as the two bytes
  // C1 A9.
  return std::string (SSDATA (s), size_t (SBYTES (s)));
}

// The Lisp integer written in decimal in DEC.
inline lisp_value
lisp_integer (const std::string &dec)
{
  mpz_t z;
  mpz_init_set_str (z, dec.c_str (), 10);
  lisp_value v;
  // The order matters: mpz_get_si gives the true value only once z is known to fit a long.
  if (mpz_fits_slong_p (z) && !FIXNUM_OVERFLOW_P (mpz_get_si (z)))
    v = make_fixnum (mpz_get_si (z));
  else
    {
      lisp_bignum *b = ALLOCATE_PSEUDOVECTOR (lisp_bignum, value, PVEC_BIGNUM);
      // The bignum gets its own copy of the digits, so z can be cleared on both paths.
      mpz_init_set (b->value, z);
      v = make_lisp_vectorlike (b);
    }
  mpz_clear (z);
  return v;
}

// (format FMT ARGS...) as bytes.
inline std::string
format_text (const std::string &fmt, std::initializer_list<lisp_value> args)
{
  std::vector<lisp_value> v;
  v.push_back (lisp_text (fmt));
  v.insert (v.end (), args.begin (), args.end ());
  return text_of (Fformat (ptrdiff_t (v.size ()), v.data ()));
}

// The message of the error that (format FMT ARGS...) signals, or "".
inline std::string
format_error (const std::string &fmt, std::initializer_list<lisp_value> args)
{
  std::vector<lisp_value> v;
  v.push_back (lisp_text (fmt));
  v.insert (v.end (), args.begin (), args.end ());
  lisp_value err = catch_signal ([&] { Fformat (ptrdiff_t (v.size ()), v.data ()); });
  // Error data has the form (SYMBOL MESSAGE ...), so the message is the second element.
  if (CONSP (err) && CONSP (XCDR (err)) && STRINGP (XCAR (XCDR (err))))
    return text_of (XCAR (XCDR (err)));
  // Nil means nothing was signaled; the marker keeps a signal without a message string distinct
  // from success.
  return NILP (err) ? "" : "<non-error signal>";
}
