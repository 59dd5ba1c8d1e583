// Moving text between C++ and Lisp strings in tests.
#pragma once

#include <string>

#include "lisp.h"

inline lisp_value
unibyte (const std::string &s)
{
  return make_unibyte_string (s.data (), s.size ());
}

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
