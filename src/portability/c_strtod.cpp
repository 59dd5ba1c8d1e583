// Locale-independent reading of decimal floating-point text.

#include "portability/c_strtod.h"
#include "portability/c_ctype.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Exponents beyond this are all equally out of range; capping them keeps the
// arithmetic below from overflowing.
constexpr long EXPONENT_CAP = 1000000000;

// Whether the decimal text from P to END (digits, optional point and
// fraction, optional exponent) is at least 1 in magnitude, i.e. whether a
// value out of range overflowed rather than underflowed.
bool
magnitude_at_least_one (const char *p, const char *end)
{
  // The decimal exponent of the first non-zero digit, counted so that a
  // value in [1, 10) has exponent 0.
  long lead = 0;
  bool seen_nonzero = false, in_fraction = false;
  for (; p < end && (c_isdigit (*p) || *p == '.'); p++)
    {
      if (*p == '.')
        in_fraction = true;
      else if (!seen_nonzero)
        {
          // Each fraction digit up to the first non-zero one lowers it.
          if (in_fraction && lead > LONG_MIN / 2)
            lead--;
          seen_nonzero = *p != '0';
        }
      else if (!in_fraction && lead < LONG_MAX / 2)
        lead++;
    }
  if (p < end && (*p == 'e' || *p == 'E'))
    {
      p++;
      bool negative = *p == '-';
      if (*p == '-' || *p == '+')
        p++;
      long exponent = 0;
      for (; p < end && c_isdigit (*p); p++)
        if (exponent < EXPONENT_CAP)
          exponent = exponent * 10 + (*p - '0');
      lead += negative ? -exponent : exponent;
    }
  return lead >= 0;
}

} // namespace

// Read a double from the decimal text at NPTR; see the header.
double
c_strtod (const char *nptr, char **endptr)
{
  const char *p = nptr;
  while (c_isspace ((unsigned char) *p))
    p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    p++;

  double value = 0;
  const char *end = p + strlen (p);
  std::from_chars_result r;
  // from_chars takes its own minus sign; a second sign is not a number.
  if (*p == '-')
    r = { p, std::errc::invalid_argument };
  else
    r = std::from_chars (p, end, value, std::chars_format::general);

  if (r.ec == std::errc::invalid_argument)
    {
      if (endptr)
        *endptr = const_cast<char *> (nptr);
      return 0;
    }
  if (r.ec == std::errc::result_out_of_range)
    {
      value = magnitude_at_least_one (p, r.ptr) ? HUGE_VAL : 0.0;
      errno = ERANGE;
    }
  if (endptr)
    *endptr = const_cast<char *> (r.ptr);
  return negative ? -value : value;
}
