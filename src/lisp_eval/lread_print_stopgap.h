// Stand-ins for services of other subsystems that the reader and printer
// need before those subsystems exist.  Each names the service it replaces;
// drop a stand-in when the real service is merged.
#pragma once

#include "lisp.h"

// make_bignum_str (bignums): the integer that DIGITS denote in BASE.
lisp_value stopgap_make_bignum_str (const char *digits, int base);
// The integer N, or -N when NEGATIVE, whatever its size.
lisp_value stopgap_make_integer_u64 (uint64_t n, bool negative);

// get_doc_string (documentation strings): the lazy string at (FILE . POS).
lisp_value stopgap_get_doc_string (lisp_value ref);
