// Moving text between C++ and Lisp strings in tests, and the small
// helpers the string and feature tests share.
#pragma once

#include <functional>
#include <string>

#include "lisp_objects/lisp.h"
#include "lisp_test.h"

inline lisp_value
unibyte (const std::string &s)
{
  return make_unibyte_string (s.data (), s.size ());
}

inline lisp_value
fix (intmax_t n)
{
  return make_fixnum (n);
}

// The error symbol of what BODY signals, or nil.
inline lisp_value
error_symbol (const std::function<void ()> &body)
{
  lisp_value err = catch_signal (body);
  return CONSP (err) ? XCAR (err) : Qnil;
}
