// Case-insensitive comparison of byte strings, independent of the locale.

#include "portability/c_strcase.h"
#include "portability/c_ctype.h"

#include <cstdint>

// Compare at most N bytes of S1 and S2 folding ASCII case.
int
c_strncasecmp (const char *s1, const char *s2, size_t n)
{
  if (s1 == s2 || n == 0)
    return 0;
  const unsigned char *p1 = reinterpret_cast<const unsigned char *> (s1);
  const unsigned char *p2 = reinterpret_cast<const unsigned char *> (s2);
  int c1, c2;
  do
    {
      c1 = c_tolower (*p1++);
      c2 = c_tolower (*p2++);
    }
  while (c1 == c2 && c1 != 0 && --n != 0);
  return c1 - c2;
}

// Compare NUL-terminated S1 and S2 folding ASCII case: no string runs to
// SIZE_MAX bytes, so the bounded comparison never stops short.
int
c_strcasecmp (const char *s1, const char *s2)
{
  return c_strncasecmp (s1, s2, SIZE_MAX);
}
