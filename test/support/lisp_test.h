// Helpers for tests that drive the Lisp system from C++.
#pragma once

#include <gtest/gtest.h>
#include <functional>
#include <string>

#include "lisp_objects/lisp.h"

// Define the coding systems that the Lisp library defines at start-up
// (main does this before the tests run).
void define_library_coding_systems (void);

// Run BODY; return the signalled (ERROR-SYMBOL . DATA), or nil when it
// returned normally.
lisp_value catch_signal (const std::function<void ()> &body);

// The value of the first form read from TEXT.
inline lisp_value
eval_string (const char *text)
{
  return Feval (XCAR (Fread_from_string (build_string (text), Qnil, Qnil)), Qt);
}

// The bytes of Lisp string S.
inline std::string
bytes_of (lisp_value s)
{
  return std::string (SSDATA (s), SBYTES (s));
}

// The message of a signalled `error' (ERROR "MESSAGE" ...), or "".
inline std::string
error_message (lisp_value err)
{
  if (!CONSP (err) || !CONSP (XCDR (err)) || !STRINGP (XCAR (XCDR (err))))
    return "";
  return bytes_of (XCAR (XCDR (err)));
}
