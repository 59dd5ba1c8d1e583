// STOPGAP until the regexp matcher lands: handler-alist keys matched as
// plain substrings.  A leading "\\`" or "^" anchors at the start, a trailing
// "\\'" or "$" at the end; a key with any other special character matches
// nothing.  Delete when `fast_string_match_internal' exists in searching.

#include <cstring>
#include <string_view>

#include "lisp_objects/lisp.h"

// The byte position where REGEXP first matches in STRING, or -1.  TABLE
// (a case table) is ignored.
ptrdiff_t
fast_string_match_internal (lisp_value regexp, lisp_value string, lisp_value table)
{
  (void) table;
  std::string_view pat (SSDATA (regexp), SBYTES (regexp));
  std::string_view str (SSDATA (string), SBYTES (string));
  bool at_start = false, at_end = false;
  if (pat.starts_with ("\\`"))
    at_start = true, pat.remove_prefix (2);
  else if (pat.starts_with ("^"))
    at_start = true, pat.remove_prefix (1);
  if (pat.ends_with ("\\'"))
    at_end = true, pat.remove_suffix (2);
  else if (pat.ends_with ("$") && !pat.ends_with ("\\$"))
    at_end = true, pat.remove_suffix (1);
  if (pat.find_first_of ("\\^$.*+?[]") != std::string_view::npos)
    return -1;
  if (at_start)
    {
      if (!str.starts_with (pat) || (at_end && str.size () != pat.size ()))
        return -1;
      return 0;
    }
  if (at_end)
    return str.ends_with (pat) ? ptrdiff_t (str.size () - pat.size ()) : -1;
  size_t pos = str.find (pat);
  return pos == std::string_view::npos ? -1 : ptrdiff_t (pos);
}
