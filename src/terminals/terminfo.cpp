// The terminfo calls that the termcap-style interface lacks, kept in a
// file of their own: the library's header defines a macro for every
// capability name, which would clash with names everywhere else.

// Ours first: the library's macros must not rewrite its declarations.
#include "terminals/term.h"

#include <curses.h>
#include <term.h>

const char *
terminfo_string (const char *name)
{
  char *s = tigetstr (name);
  // Null: absent or cancelled; -1: not a string capability.
  return s && s != reinterpret_cast<char *> (-1) ? s : nullptr;
}

bool
terminfo_flag (const char *name)
{
  return tigetflag (name) > 0;
}

bool
terminfo_int_params_p (const char *string)
{
  // "%s" and "%l" take their parameter as a string pointer: given one of
  // our numbers the library would read memory at that address.
  for (const char *p = string; *p; p++)
    if (*p == '%')
      {
        p++;
        if (*p == 's' || *p == 'l')
          return false;
        if (!*p)
          break;
      }
  return true;
}
