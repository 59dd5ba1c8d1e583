// Moving text between C++ and Lisp strings in tests.
#pragma once

#include <string>

#include "lisp_objects/lisp.h"
#include "lisp_test.h"

inline lisp_value
unibyte (const std::string &s)
{
  return make_unibyte_string (s.data (), s.size ());
}

