// Version order of file names.

#include "portability/filevercmp.h"
#include "portability/c_ctype.h"

#include <climits>
#include <cstring>

namespace {

// The sort weight of position I of the LEN bytes at S.  "~" sorts before the
// end of the text so that "1.0~rc1" comes before "1.0"; digits weigh 0 as
// they are compared separately; bytes that are not letters come after all
// letters.
int
order (const char *s, ptrdiff_t len, ptrdiff_t i)
{
  if (i >= len)
    return -1;
  unsigned char c = s[i];
  if (c_isdigit (c))
    return 0;
  if (c_isalpha (c))
    return c;
  if (c == '~')
    return -2;
  return c + UCHAR_MAX + 1;
}

// The length of the part of the LEN bytes at S before its file suffix: the
// longest tail made of groups "." + (letter or "~") + (letters, digits,
// "~")*, as in ".tar.gz".  Returns LEN when there is no suffix.
ptrdiff_t
file_prefixlen (const char *s, ptrdiff_t len)
{
  ptrdiff_t suffix_start = -1;
  ptrdiff_t i = 0;
  while (i < len)
    {
      unsigned char c = s[i];
      if (c == '.' && i + 1 < len
          && (c_isalpha ((unsigned char) s[i + 1]) || s[i + 1] == '~'))
        {
          if (suffix_start < 0)
            suffix_start = i;
          i += 2;
        }
      else
        {
          if (!(c_isalnum (c) || c == '~'))
            suffix_start = -1;
          i++;
        }
    }
  return suffix_start < 0 ? len : suffix_start;
}

} // namespace

// Compare two byte arrays as version strings.
int
verrevcmp (const char *s1, ptrdiff_t s1_len, const char *s2, ptrdiff_t s2_len)
{
  ptrdiff_t i1 = 0, i2 = 0;
  auto digit_at = [] (const char *s, ptrdiff_t len, ptrdiff_t i)
  {
    return i < len && c_isdigit ((unsigned char) s[i]);
  };
  while (i1 < s1_len || i2 < s2_len)
    {
      // The non-digit run, byte by byte.
      while ((i1 < s1_len && !digit_at (s1, s1_len, i1))
             || (i2 < s2_len && !digit_at (s2, s2_len, i2)))
        {
          int w1 = order (s1, s1_len, i1);
          int w2 = order (s2, s2_len, i2);
          if (w1 != w2)
            return w1 - w2;
          i1++;
          i2++;
        }

      // The digit run, as a number: the longer one (after leading zeros) is
      // larger, else the first differing digit decides.
      while (i1 < s1_len && s1[i1] == '0')
        i1++;
      while (i2 < s2_len && s2[i2] == '0')
        i2++;
      int first_diff = 0;
      while (digit_at (s1, s1_len, i1) && digit_at (s2, s2_len, i2))
        {
          if (!first_diff)
            first_diff = s1[i1] - s2[i2];
          i1++;
          i2++;
        }
      if (digit_at (s1, s1_len, i1))
        return 1;
      if (digit_at (s2, s2_len, i2))
        return -1;
      if (first_diff)
        return first_diff;
    }
  return 0;
}

// Compare two byte arrays as file names in version order.
int
filenvercmp (const char *a, ptrdiff_t alen, const char *b, ptrdiff_t blen)
{
  if (alen < 0)
    alen = strlen (a);
  if (blen < 0)
    blen = strlen (b);

  // Empty names first.
  if (alen == 0 || blen == 0)
    return (alen != 0) - (blen != 0);

  // Then ".", then "..", then other hidden names, then the rest.
  auto is_dot = [] (const char *s, ptrdiff_t len)
  { return len == 1 && s[0] == '.'; };
  auto is_dotdot = [] (const char *s, ptrdiff_t len)
  { return len == 2 && s[0] == '.' && s[1] == '.'; };
  if (is_dot (a, alen) || is_dot (b, blen))
    return !is_dot (a, alen) - !is_dot (b, blen);
  if (is_dotdot (a, alen) || is_dotdot (b, blen))
    return !is_dotdot (a, alen) - !is_dotdot (b, blen);
  if ((a[0] == '.') != (b[0] == '.'))
    return a[0] == '.' ? -1 : 1;

  // Compare without the file suffixes, so that "foo-1.2.tar.gz" is ordered
  // by "foo-1.2"; only a tie brings the suffixes in.
  ptrdiff_t aprefix = file_prefixlen (a, alen);
  ptrdiff_t bprefix = file_prefixlen (b, blen);
  int result = verrevcmp (a, aprefix, b, bprefix);
  if (result != 0)
    return result;
  if (aprefix == alen && bprefix == blen)
    return 0;
  return verrevcmp (a, alen, b, blen);
}

// Compare two NUL-terminated file names in version order.
int
filevercmp (const char *a, const char *b)
{
  return filenvercmp (a, -1, b, -1);
}
