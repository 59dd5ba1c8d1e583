// The program's own TZ environment entry.  Time-zone switching rewrites one
// buffer that the environment points at, instead of calling setenv again and
// again (which would leak or invalidate strings that the C library holds).

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "portability/time_rz.h"

// "TZ=RULE", or "tZ=" (no variable named TZ) when TZ is to be unset.  Never
// freed once in the environment; only its first byte and tail change.
static char *tzvalbuf;
static size_t tzvalbufsize;

// The TZ rule in force, or null when TZ is unset.
char const *
tolva_getenv_TZ (void)
{
  // Until the entry is first written, the inherited environment decides.
  if (tzvalbufsize == 0)
    return getenv ("TZ");
  return tzvalbuf[0] == 'T' ? tzvalbuf + 3 : nullptr;
}

// Make TZSTRING the TZ rule (null: unset TZ), without calling tzset.
// Returns 0, or -1 with errno when memory runs out.
int
tolva_setenv_TZ (char const *tzstring)
{
  size_t tzstringlen = tzstring ? strlen (tzstring) : 0;
  size_t needed = tzstringlen + 3;
  bool new_buffer = tzvalbufsize <= needed;
  if (new_buffer)
    {
      size_t size = needed + 1;
      if (size < 2 * tzvalbufsize)
        size = 2 * tzvalbufsize;
      if (size < 64)
        size = 64;
      char *buf = static_cast<char *> (malloc (size));
      if (!buf)
        {
          errno = ENOMEM;
          return -1;
        }
      buf[1] = 'Z';
      buf[2] = '=';
      // The old buffer is not freed: the environment may still point at it.
      tzvalbuf = buf;
      tzvalbufsize = size;
    }

  if (tzstring)
    {
      tzvalbuf[0] = 'T';
      memcpy (tzvalbuf + 3, tzstring, tzstringlen + 1);
    }
  else
    {
      tzvalbuf[0] = 't';
      tzvalbuf[3] = '\0';
    }

  if (new_buffer)
    {
      // An inherited TZ entry would survive a new "tZ=" entry.
      if (!tzstring && unsetenv ("TZ") != 0)
        return -1;
      if (putenv (tzvalbuf) != 0)
        return -1;
    }
  return 0;
}
