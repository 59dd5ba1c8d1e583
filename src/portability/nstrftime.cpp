// strftime with zone objects, nanoseconds, and widths and pad flags on
// every conversion.  Only locale texts (names, the AM/PM marker, the date and
// time representations) come from the platform's strftime; everything else
// is computed here, so the output does not depend on the platform.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "portability/nstrftime.h"

namespace {

constexpr int TM_YEAR_BASE = 1900;

// Room for the platform's text of one conversion.
constexpr size_t PLATFORM_BUFSIZE = 1024;

enum class text_case { keep, upper, lower };

// The output: a buffer of MAXSIZE bytes at P (null when only measuring), of
// which I are used.  There is always room kept for a final NUL.
struct output
{
  char *p;
  size_t maxsize;
  size_t i;
};

// Why a run of the formatter stopped early.
enum class format_status { ok, range, overflow };

inline char
upper (char c)
{
  return 'a' <= c && c <= 'z' ? char (c - 'a' + 'A') : c;
}

inline char
lower (char c)
{
  return 'A' <= c && c <= 'Z' ? char (c - 'A' + 'a') : c;
}

// Reserve N more bytes; false when they and the NUL would not fit.
inline bool
reserve (output &out, size_t n)
{
  return n < out.maxsize - out.i;
}

bool
put_fill (output &out, char c, size_t n)
{
  if (!reserve (out, n))
    return false;
  if (out.p)
    {
      memset (out.p, c, n);
      out.p += n;
    }
  out.i += n;
  return true;
}

bool
put_bytes (output &out, char const *s, size_t n, text_case tc)
{
  if (!reserve (out, n))
    return false;
  if (out.p)
    {
      switch (tc)
        {
        case text_case::keep:
          memcpy (out.p, s, n);
          break;
        case text_case::upper:
          for (size_t k = 0; k < n; k++)
            out.p[k] = upper (s[k]);
          break;
        case text_case::lower:
          for (size_t k = 0; k < n; k++)
            out.p[k] = lower (s[k]);
          break;
        }
      out.p += n;
    }
  out.i += n;
  return true;
}

// The pad of a text: zeros under "0" and "+", none under "-", else spaces.
// Returns 0 for no padding.
inline char
text_pad_char (char pad)
{
  return pad == '0' || pad == '+' ? '0' : pad == '-' ? 0 : ' ';
}

// A text of N bytes, padded on the left to WIDTH.
bool
put_text (output &out, char pad, int width, char const *s, size_t n, text_case tc)
{
  char fill = text_pad_char (pad);
  if (fill && 0 <= width && n < size_t (width)
      && !put_fill (out, fill, size_t (width) - n))
    return false;
  return put_bytes (out, s, n, tc);
}

// A number: magnitude U, a sign as asked, digits written right to left
// with a colon before each digit whose bit is set in COLONS (bit 0 is the
// last digit).  WIDTH counts the sign and colons.
bool
put_number (output &out, char pad, int width, uintmax_t u, char sign,
            unsigned colons)
{
  char buf[64];
  char *end = buf + sizeof buf;
  char *bufp = end;
  do
    {
      if (colons & 1)
        *--bufp = ':';
      colons >>= 1;
      *--bufp = char ('0' + u % 10);
      u /= 10;
    }
  while (u != 0 || colons != 0);

  size_t numlen = size_t (end - bufp);
  size_t used = numlen + (sign != 0);
  size_t padding = (pad != '-' && 0 <= width && used < size_t (width)
                    ? size_t (width) - used : 0);
  if (pad == '_')
    {
      if (!put_fill (out, ' ', padding))
        return false;
      padding = 0;
    }
  if (sign && !put_bytes (out, &sign, 1, text_case::keep))
    return false;
  return put_fill (out, '0', padding) && put_bytes (out, bufp, numlen, text_case::keep);
}

// The platform's text for one conversion (with MODIFIER, 0 for none) in zone
// TZ, in UBUF; its length, 0 when the platform gives nothing or the zone
// cannot be switched.
size_t
platform_text (char *ubuf, char modifier, char conversion, struct tm const *tp,
               timezone_t tz)
{
  // The leading space tells an empty result from a failure.
  char ufmt[5];
  char *u = ufmt;
  *u++ = ' ';
  *u++ = '%';
  if (modifier)
    *u++ = modifier;
  *u++ = conversion;
  *u = '\0';

  size_t len;
  if (tz && tz != local_tz_marker)
    {
      tz_switch sw (tz);
      if (!sw.ok ())
        return 0;
      len = strftime (ubuf, PLATFORM_BUFSIZE, ufmt, tp);
      if (!sw.revert ())
        return 0;
    }
  else
    len = strftime (ubuf, PLATFORM_BUFSIZE, ufmt, tp);
  if (len == 0)
    return 0;
  memmove (ubuf, ubuf + 1, len - 1);
  return len - 1;
}

inline int
floor_mod (int64_t a, int b)
{
  int r = int (a % b);
  return r < 0 ? r + b : r;
}

inline bool
leapyear (int64_t year)
{
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The ISO 8601 week-based year of TP, and its week number in *WEEK.
int64_t
iso_week (struct tm const *tp, int *week)
{
  int64_t year = int64_t (tp->tm_year) + TM_YEAR_BASE;
  // Day of the year of the Thursday of TP's week (weeks start on Monday).
  int64_t thursday = int64_t (tp->tm_yday) - floor_mod (int64_t (tp->tm_wday) + 6, 7) + 3;
  if (thursday < 0)
    {
      year--;
      thursday += 365 + leapyear (year);
    }
  else
    {
      int days = 365 + leapyear (year);
      if (days <= thursday)
        {
          thursday -= days;
          year++;
        }
    }
  *week = int (thursday / 7 + 1);
  return year;
}

// Two low digits of YEAR, never negative.
inline int
year_low_digits (int64_t year)
{
  int yy = int (year % 100);
  return yy < 0 ? -yy : yy;
}

uintmax_t
magnitude (int64_t v)
{
  return v < 0 ? uintmax_t (-(v + 1)) + 1 : uintmax_t (v);
}

// Format FORMAT into OUT.  UPCASE, YR_SPEC (the pad that year conversions
// take when given none) and WIDTH (the first directive's width when it
// gives none) come from an enclosing composite conversion.
format_status
format_into (output &out, char const *format, struct tm const *tp,
             bool upcase, char yr_spec, int width, timezone_t tz, int ns)
{
  for (char const *f = format; *f; f++, width = -1)
    {
      if (*f != '%')
        {
          char const *run = f;
          while (f[1] && f[1] != '%')
            f++;
          if (!put_bytes (out, run, size_t (f - run + 1), text_case::keep))
            return format_status::range;
          continue;
        }

      char const *percent = f;
      char pad = 0;
      bool to_upcase = upcase;
      bool change_case = false;
      for (;;)
        {
          char c = *++f;
          if (c == '_' || c == '-' || c == '0' || c == '+')
            pad = c;
          else if (c == '^')
            to_upcase = true;
          else if (c == '#')
            change_case = true;
          else
            break;
        }
      if ('0' <= *f && *f <= '9')
        {
          width = 0;
          do
            {
              int d = *f - '0';
              width = (width <= (INT_MAX - d) / 10 ? width * 10 + d : INT_MAX);
            }
          while ('0' <= *++f && *f <= '9');
        }
      char modifier = 0;
      if (*f == 'E' || *f == 'O')
        modifier = *f++;
      char conversion = *f;

      text_case tc = to_upcase ? text_case::upper : text_case::keep;

      // What the directive produces: set by the cases below, then emitted.
      enum { NUMBER, TEXT, PLATFORM, SUBFORMAT, BAD, BAD_PERCENT, DONE } kind = NUMBER;
      int digits = 2;
      bool negative = false;
      uintmax_t u = 0;
      bool yearish = false;
      bool tz_sign = false;
      unsigned colons = 0;
      char const *text = nullptr;
      size_t textlen = 0;
      char const *subfmt = nullptr;
      int subwidth = -1;
      char default_pad = '0';

      auto set_number = [&] (int d, int64_t v)
      {
        kind = NUMBER;
        digits = d;
        negative = v < 0;
        u = magnitude (v);
      };
      // Most numeric conversions take no E modifier.
      auto number_unless_e = [&] (int d, int64_t v)
      {
        if (modifier == 'E')
          kind = BAD;
        else
          set_number (d, v);
      };

      switch (conversion)
        {
        case '%':
          kind = f - 1 == percent ? TEXT : BAD_PERCENT;
          text = f;
          textlen = 1;
          if (kind == TEXT)
            tc = text_case::keep, width = -1, pad = '-';
          break;

        case 'a': case 'A':
          if (modifier)
            kind = BAD;
          else
            {
              kind = PLATFORM;
              if (change_case)
                tc = text_case::upper;
            }
          break;

        case 'b': case 'h': case 'B':
          if (modifier == 'E')
            kind = BAD;
          else
            {
              kind = PLATFORM;
              if (change_case)
                tc = text_case::upper;
            }
          break;

        case 'c': case 'x': case 'X':
          kind = modifier == 'O' ? BAD : PLATFORM;
          break;

        case 'p':
          kind = PLATFORM;
          tc = change_case ? text_case::lower : tc;
          break;

        case 'P':
          kind = PLATFORM;
          conversion = 'p';
          tc = text_case::lower;
          break;

        case 'C':
          if (modifier == 'E')
            kind = PLATFORM;
          else
            {
              int64_t year = tp->tm_year;
              int64_t century = ((year - (-TM_YEAR_BASE <= year && year < 0 ? 99 : 0)) / 100
                                 + TM_YEAR_BASE / 100);
              set_number (2, century);
              negative = year < -TM_YEAR_BASE;
              yearish = true;
            }
          break;

        case 'y':
          if (modifier == 'E')
            kind = PLATFORM;
          else
            {
              set_number (2, year_low_digits (int64_t (tp->tm_year) + TM_YEAR_BASE));
              yearish = true;
            }
          break;

        case 'Y':
          if (modifier == 'E')
            kind = PLATFORM;
          else if (modifier == 'O')
            kind = BAD;
          else
            {
              set_number (4, int64_t (tp->tm_year) + TM_YEAR_BASE);
              yearish = true;
            }
          break;

        case 'G': case 'g': case 'V':
          if (modifier == 'E')
            kind = BAD;
          else
            {
              int week;
              int64_t year = iso_week (tp, &week);
              if (conversion == 'V')
                set_number (2, week);
              else
                {
                  if (conversion == 'G')
                    set_number (4, year);
                  else
                    set_number (2, year_low_digits (year));
                  yearish = true;
                }
            }
          break;

        case 'd': case 'e':
          number_unless_e (2, tp->tm_mday);
          if (conversion == 'e')
            default_pad = '_';
          break;

        case 'H': case 'k':
          number_unless_e (2, tp->tm_hour);
          if (conversion == 'k')
            default_pad = '_';
          break;

        case 'I': case 'l':
          {
            int h = tp->tm_hour % 12;
            number_unless_e (2, h == 0 ? 12 : h);
          }
          if (conversion == 'l')
            default_pad = '_';
          break;

        case 'j':
          number_unless_e (3, int64_t (tp->tm_yday) + 1);
          break;

        case 'm':
          number_unless_e (2, int64_t (tp->tm_mon) + 1);
          break;

        case 'M':
          number_unless_e (2, tp->tm_min);
          break;

        case 'S':
          number_unless_e (2, tp->tm_sec);
          break;

        case 'q':
          set_number (1, int64_t (tp->tm_mon) * 11 / 32 + 1);
          if (modifier == 'E')
            modifier = 0;
          break;

        case 'u':
          set_number (1, floor_mod (int64_t (tp->tm_wday) + 6, 7) + 1);
          if (modifier == 'E')
            modifier = 0;
          break;

        case 'w':
          number_unless_e (1, tp->tm_wday);
          break;

        case 'U':
          number_unless_e (2, (int64_t (tp->tm_yday) - tp->tm_wday + 7) / 7);
          break;

        case 'W':
          number_unless_e (2, (int64_t (tp->tm_yday)
                               - floor_mod (int64_t (tp->tm_wday) + 6, 7) + 7) / 7);
          break;

        case 's':
          {
            struct tm ltm = *tp;
            ltm.tm_yday = -1;
            time_t t = mktime_z (tz, &ltm);
            if (ltm.tm_yday < 0)
              return format_status::overflow;
            set_number (1, t);
            modifier = 0;
          }
          break;

        case 'N':
          if (modifier == 'E')
            kind = BAD;
          else
            {
              // Nanoseconds: at most WIDTH digits (9 by default), trailing
              // zeros dropped and then made up by padding on the right.
              int w = width <= 0 ? 9 : width;
              char nbuf[9];
              unsigned n = 0 <= ns && ns < 1000000000 ? unsigned (ns) : 0;
              for (int k = 8; 0 <= k; k--, n /= 10)
                nbuf[k] = char ('0' + n % 10);
              int ndigits = 9;
              while (w < ndigits || (1 < ndigits && nbuf[ndigits - 1] == '0'))
                ndigits--;
              if (!put_bytes (out, nbuf, size_t (ndigits), text_case::keep))
                return format_status::range;
              char fill = pad == '_' ? ' ' : pad == '-' ? 0 : '0';
              if (fill && !put_fill (out, fill, size_t (w - ndigits)))
                return format_status::range;
              kind = DONE;
            }
          break;

        case 'n': case 't':
          kind = TEXT;
          text = conversion == 'n' ? "\n" : "\t";
          textlen = 1;
          break;

        case 'D':
          kind = modifier ? BAD : SUBFORMAT;
          subfmt = "%m/%d/%y";
          break;

        case 'F':
          if (modifier)
            kind = BAD;
          else
            {
              kind = SUBFORMAT;
              subfmt = "%Y-%m-%d";
              if (pad == 0 && width < 0)
                {
                  pad = '+';
                  subwidth = 4;
                }
              else
                subwidth = width < 6 ? 0 : width - 6;
            }
          break;

        case 'r':
          kind = SUBFORMAT;
          subfmt = "%I:%M:%S %p";
          break;

        case 'R':
          kind = SUBFORMAT;
          subfmt = "%H:%M";
          break;

        case 'T':
          kind = SUBFORMAT;
          subfmt = "%H:%M:%S";
          break;

        case ':':
        case 'z':
          {
            int ncolons = 0;
            if (conversion == ':')
              {
                // One to three colons, then "z"; otherwise the "%" and the
                // first colon are plain text.
                while (f[ncolons] == ':')
                  ncolons++;
                if (3 < ncolons || f[ncolons] != 'z')
                  {
                    kind = BAD;
                    break;
                  }
                f += ncolons;
              }
            if (tp->tm_isdst < 0)
              {
                kind = DONE;
                break;
              }
            long diff = tp->tm_gmtoff;
            uintmax_t a = magnitude (diff);
            uintmax_t hours = a / 3600, mins = a / 60 % 60, secs = a % 60;
            kind = NUMBER;
            negative = diff < 0 || (diff == 0 && tp->tm_zone && tp->tm_zone[0] == '-');
            tz_sign = true;
            modifier = 0;
            if (ncolons == 3)
              ncolons = secs ? 2 : mins ? 1 : 3;
            switch (ncolons)
              {
              case 0:
                digits = 5, u = hours * 100 + mins;
                break;
              case 1:
                digits = 6, u = hours * 100 + mins, colons = 1u << 2;
                break;
              case 2:
                digits = 9, u = (hours * 100 + mins) * 100 + secs;
                colons = (1u << 2) | (1u << 4);
                break;
              default:
                digits = 3, u = hours;
                break;
              }
          }
          break;

        case 'Z':
          kind = TEXT;
          text = tp->tm_zone ? tp->tm_zone : "";
          textlen = strlen (text);
          if (change_case)
            tc = text_case::lower;
          break;

        case '\0':
          // A directive running into the end of the format is plain text.
          f--;
          kind = BAD;
          break;

        default:
          kind = BAD;
          break;
        }

      // Modifiers that the conversion does not take make it plain text.
      if (kind == NUMBER && modifier == 'E')
        kind = BAD;
      if (kind == NUMBER && modifier == 'O' && !negative)
        kind = PLATFORM;

      switch (kind)
        {
        case NUMBER:
          {
            char npad = pad;
            if (npad == 0)
              npad = yearish && yr_spec ? yr_spec : default_pad;
            char sign = 0;
            if (negative)
              sign = '-';
            else if (tz_sign
                     || (yearish && npad == '+'
                         && ((digits == 2 ? 99u : 9999u) < u || digits < width)))
              sign = '+';
            if (!put_number (out, npad, width < 0 ? digits : width, u, sign, colons))
              return format_status::range;
          }
          break;

        case TEXT:
          if (!put_text (out, pad, width, text, textlen, tc))
            return format_status::range;
          break;

        case PLATFORM:
          {
            char ubuf[PLATFORM_BUFSIZE];
            size_t len = platform_text (ubuf, modifier, conversion, tp, tz);
            if (!put_text (out, pad, width, ubuf, len, tc))
              return format_status::range;
          }
          break;

        case SUBFORMAT:
          {
            // Measure first when the whole text is to be padded.
            char fill = text_pad_char (pad);
            format_status st;
            if (fill && 0 < width)
              {
                output probe = { nullptr, SIZE_MAX, 0 };
                st = format_into (probe, subfmt, tp, to_upcase, pad, subwidth, tz, ns);
                if (st != format_status::ok)
                  return st;
                if (probe.i < size_t (width)
                    && !put_fill (out, fill, size_t (width) - probe.i))
                  return format_status::range;
              }
            st = format_into (out, subfmt, tp, to_upcase, pad, subwidth, tz, ns);
            if (st != format_status::ok)
              return st;
          }
          break;

        case BAD_PERCENT:
          // "%" with something before the second "%": copy the first part,
          // and let the second percent sign start a new directive.
          f--;
          if (!put_text (out, pad, width, percent, size_t (f - percent + 1), tc))
            return format_status::range;
          break;

        case BAD:
          if (!put_text (out, pad, width, percent, size_t (f - percent + 1), tc))
            return format_status::range;
          break;

        case DONE:
          break;
        }
    }
  return format_status::ok;
}

} // namespace

// Format TP under FORMAT into S (at most MAXSIZE bytes with the NUL), in
// zone TZ with NS nanoseconds.  The length without the NUL, or 0 with
// errno ERANGE (no room) or EOVERFLOW ("%s" of an unrepresentable time);
// errno is untouched on success.  A null S only measures.
size_t
nstrftime (char *s, size_t maxsize, char const *format, struct tm const *tp,
           timezone_t tz, int ns)
{
  int saved_errno = errno;
  output out = { s, maxsize, 0 };
  if (maxsize == 0)
    {
      errno = ERANGE;
      return 0;
    }
  format_status st = format_into (out, format, tp, false, 0, -1, tz, ns);
  if (st != format_status::ok)
    {
      errno = st == format_status::range ? ERANGE : EOVERFLOW;
      return 0;
    }
  if (s)
    *out.p = '\0';
  errno = saved_errno;
  return out.i;
}
