// Shortest round-trip formatting of doubles.
//
// The method is the simple one: format at increasing precision until the
// text reads back as the same double.  Formatting and reading both avoid the
// C library's locale-dependent routines, so a process locale with a decimal
// comma cannot leak into printed numbers.

#include "portability/dtoastr.h"
#include "portability/c_strtod.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// An upper bound on the "%g" text of a double at any precision up to 17
// with a sign: "-1.2345678901234567e-308" is 24 bytes, fixed notation at
// most 23.
constexpr int MAX_TEXT = 30;

// Decimal digits a double always keeps: any decimal of this many significant
// digits comes back unchanged from a trip through a double, so no shorter
// precision is worth trying for normal numbers.
constexpr int START_PRECISION = DBL_DIG;

// Digits that always suffice to read back the same double.
constexpr int MAX_PRECISION = DBL_DECIMAL_DIG;

// Format X as printf's "%.PRECg" (or "%.PRECG") with the sign flags of
// FLAGS, but no padding, into the MAX_TEXT bytes at TEXT; return the length.
int
format_unpadded (char *text, int flags, int precision, double x)
{
  char *p = text;
  if (!std::signbit (x))
    {
      if (flags & FTOASTR_ALWAYS_SIGNED)
        *p++ = '+';
      else if (flags & FTOASTR_SPACE_POSITIVE)
        *p++ = ' ';
    }
  // to_chars is specified as printf "%.*g" in the "C" locale; it writes
  // its own minus sign, also for -0 and negative NaNs.
  std::to_chars_result r = std::to_chars (p, text + MAX_TEXT, x,
                                          std::chars_format::general,
                                          precision);
  if (r.ec != std::errc ())
    return -1;
  if (flags & FTOASTR_UPPER_E)
    for (char *q = p; q < r.ptr; q++)
      if ('a' <= *q && *q <= 'z')
        *q -= 'a' - 'A';
  return r.ptr - text;
}

// Copy the LEN bytes of TEXT (the output of format_unpadded) into BUF padded
// to WIDTH as FLAGS ask, and a NUL.  BUF has room for the padded text.
void
pad_into (char *buf, const char *text, int len, int flags, int width,
          bool finite)
{
  int padding = std::max (width - len, 0);
  if (flags & FTOASTR_LEFT_JUSTIFY)
    {
      memcpy (buf, text, len);
      memset (buf + len, ' ', padding);
    }
  else if ((flags & FTOASTR_ZERO_PAD) && finite)
    {
      // Zeros go between the sign and the digits.
      int sign = (text[0] == '-' || text[0] == '+' || text[0] == ' ');
      memcpy (buf, text, sign);
      memset (buf + sign, '0', padding);
      memcpy (buf + sign + padding, text + sign, len - sign);
    }
  else
    {
      // Infinities and NaNs are padded with spaces even with "0".
      memset (buf, ' ', padding);
      memcpy (buf + padding, text, len);
    }
  buf[len + padding] = '\0';
}

} // namespace

// Write the shortest "%g" text of X that reads back as X; see the header.
int
dtoastr (char *buf, size_t bufsize, int flags, int width, double x)
{
  if (width < 0)
    {
      if (width == INT_MIN)
        {
          errno = EOVERFLOW;
          return -1;
        }
      flags |= FTOASTR_LEFT_JUSTIFY;
      width = -width;
    }

  // Zeros and subnormals have fewer significant digits than the rest, so
  // their search starts at 1.  NaN is not below DBL_MIN: it starts at 15 and,
  // never reading back equal, ends at 17.
  int precision = std::fabs (x) < DBL_MIN ? 1 : START_PRECISION;
  for (;; precision++)
    {
      char text[MAX_TEXT + 1];
      int len = format_unpadded (text, flags, precision, x);
      if (len < 0)
        return len;
      int n = std::max (len, width);
      bool fits = static_cast<size_t> (n) < bufsize;
      if (fits)
        pad_into (buf, text, len, flags, width, std::isfinite (x));
      if (precision >= MAX_PRECISION)
        return n;
      // Padding never changes the value read (blanks are skipped and
      // leading zeros add nothing), so reading TEXT is reading BUF.
      // A text that overflows on reading sets errno; that is not news for
      // our caller.
      text[len] = '\0';
      int saved_errno = errno;
      bool same = fits && c_strtod (text, nullptr) == x;
      errno = saved_errno;
      if (same)
        return n;
    }
}
