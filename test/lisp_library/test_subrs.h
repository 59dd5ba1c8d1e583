// Small primitives defined by the tests themselves, so that predicates and
// key functions can be passed to the library before the evaluator runs
// lambdas.
#pragma once

#include "lisp_objects/lisp.h"

// Make NAME a function calling FN (1 or 2 arguments).
inline void
define_test_subr (const char *name, lisp_value (*fn) (lisp_value, lisp_value))
{
  lisp_subr *s = new lisp_subr { { pseudovector_header (PVEC_SUBR, 0, 0) }, fn, 2, 2,
                                 name, nullptr, Qnil, 0 };
  Ffset (intern (name), make_lisp_vectorlike (s));
}

inline void
define_test_subr1 (const char *name, lisp_value (*fn) (lisp_value))
{
  lisp_subr *s = new lisp_subr { { pseudovector_header (PVEC_SUBR, 0, 0) }, fn, 1, 1,
                                 name, nullptr, Qnil, 0 };
  Ffset (intern (name), make_lisp_vectorlike (s));
}
