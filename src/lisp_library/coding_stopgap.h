// The least of coding systems that digests of strings need, until the
// coding-system subsystem exists: the UTF-8 and raw-text families, which
// both write a multibyte string's characters in their internal form and
// raw-byte characters as the bytes they stand for.
#pragma once

#include "lisp_objects/lisp.h"

// Whether CODING names one of the coding systems known here.
bool stopgap_coding_system_p (lisp_value coding);

// The coding system that multibyte text is written in by default.
lisp_value stopgap_preferred_coding_system (void);

// STRING encoded by CODING (a known coding system) as a new unibyte string.
lisp_value stopgap_encode_coding_string (lisp_value string, lisp_value coding);
