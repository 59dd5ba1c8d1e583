// Shortest round-trip float formatting and locale-independent reading.

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "portability/c_strtod.h"
#include "portability/dtoastr.h"

namespace {

// The printer's buffer size.
constexpr size_t PRINT_BUFSIZE = 348;

double
from_bits (uint64_t bits)
{
  return std::bit_cast<double> (bits);
}

std::string
format (double x, int flags = 0, int width = 0)
{
  char buf[PRINT_BUFSIZE];
  int n = dtoastr (buf, sizeof buf, flags, width, x);
  EXPECT_GE (n, 0);
  return n < 0 ? std::string () : std::string (buf, n);
}

// Make the calling thread use the "C" locale while in scope, so that the C
// library's printf and strtod can serve as oracles whatever the process
// locale is.
class scoped_c_locale
{
public:
  scoped_c_locale ()
    : loc_ (newlocale (LC_ALL_MASK, "C", nullptr)), old_ (uselocale (loc_))
  {
  }
  ~scoped_c_locale ()
  {
    uselocale (old_);
    freelocale (loc_);
  }

private:
  locale_t loc_, old_;
};

// The formatting loop written with the C library's snprintf and strtod,
// valid only in the "C" locale.  Unlike ours it may write a truncated text
// into BUF when the text does not fit.
int
reference_dtoastr (char *buf, size_t bufsize, int flags, int width, double x)
{
  char format[10] = "%";
  char *f = format + 1;
  if (flags & 1)
    *f++ = '-';
  if (flags & 2)
    *f++ = '+';
  if (flags & 4)
    *f++ = ' ';
  if (flags & 8)
    *f++ = '0';
  strcpy (f, flags & 16 ? "*.*G" : "*.*g");
  for (int precision = std::fabs (x) < DBL_MIN ? 1 : 15;; precision++)
    {
      int n = snprintf (buf, bufsize, format, width, precision, x);
      if (n < 0 || precision >= 17
          || (size_t (n) < bufsize && strtod (buf, nullptr) == x))
        return n;
    }
}

// A double of a kind picked at random: any bit pattern, subnormals, values
// near the ends of the exponent range, short decimals, ratios of small
// integers, powers of two and their neighbours.  NaN only when ALLOW_NAN.
double
random_double (std::mt19937_64 &rng, bool allow_nan)
{
  for (;;)
    {
      uint64_t bits = rng ();
      uint64_t sign = bits & (uint64_t (1) << 63);
      uint64_t mantissa = bits & ((uint64_t (1) << 52) - 1);
      double x;
      switch (rng () % 8)
        {
        case 0:
        case 1:
          x = from_bits (bits);
          break;
        case 2:
          // Subnormal, with anything from 1 to 52 significant bits.
          x = from_bits (sign | (mantissa >> (rng () % 52)));
          break;
        case 3:
          {
            // Exponent fields 0-15 and 2031-2046: tiny and huge.
            uint64_t e = rng () % 32;
            e = e < 16 ? e : 2031 + (e - 16);
            x = from_bits (sign | (e << 52) | mantissa);
          }
          break;
        case 4:
          {
            // A decimal with 1 to 17 digits.
            char text[64];
            snprintf (text, sizeof text, "%llue%d",
                      (unsigned long long) (rng () % 100000000000000000ULL)
                        >> (rng () % 57),
                      int (rng () % 640) - 330);
            x = c_strtod (text, nullptr);
          }
          break;
        case 5:
          x = double (int64_t (rng () % 2000001) - 1000000)
              / double (rng () % 999 + 1);
          break;
        case 6:
          {
            x = std::ldexp (1.0, int (rng () % 2098) - 1074);
            int step = int (rng () % 3) - 1;
            if (step)
              x = std::nextafter (x, step * HUGE_VAL);
          }
          break;
        default:
          x = double (int64_t (rng ()) >> (rng () % 64));
          break;
        }
      if (allow_nan || !std::isnan (x))
        return x;
    }
}

// A decimal text reduced to sign, significant digits and the exponent of
// the first digit, so that "%g" and Python's forms can be compared:
// "1e+16", "1e16" and "10000000000000000.0" all become (+, "1", 16).
struct decimal
{
  bool negative = false;
  std::string digits;           // no leading or trailing zeros; empty for 0
  long exponent = 0;            // of the first digit
  std::string special;          // "inf" or "nan"
  bool operator== (const decimal &) const = default;
};

decimal
normalise (const std::string &text)
{
  decimal d;
  size_t i = 0;
  if (i < text.size () && text[i] == '-')
    {
      d.negative = true;
      i++;
    }
  if (text.compare (i, std::string::npos, "inf") == 0
      || text.compare (i, std::string::npos, "nan") == 0)
    {
      d.special = text.substr (i);
      return d;
    }
  long point = -1;
  std::string all;
  for (; i < text.size () && text[i] != 'e'; i++)
    if (text[i] == '.')
      point = all.size ();
    else
      all += text[i];
  if (point < 0)
    point = all.size ();
  long exponent = i < text.size () ? std::stol (text.substr (i + 1)) : 0;
  size_t first = all.find_first_not_of ('0');
  if (first == std::string::npos)
    return d;
  size_t last = all.find_last_not_of ('0');
  d.digits = all.substr (first, last - first + 1);
  d.exponent = exponent + point - long (first) - 1;
  return d;
}

std::ostream &
operator<< (std::ostream &os, const decimal &d)
{
  return os << (d.negative ? "-" : "+") << d.special << d.digits << "e"
            << d.exponent;
}

bool
is_power_of_two (double x)
{
  int e;
  return std::isfinite (x) && x != 0 && std::fabs (std::frexp (x, &e)) == 0.5;
}

} // namespace

// ---- Output forms ----

TEST (Dtoastr, Forms)
{
  const double nan = std::numeric_limits<double>::quiet_NaN ();
  struct
  {
    double x;
    int flags, width;
    const char *text;
  } cases[] = {
    { 0.1, 0, 0, "0.1" },
    { 1 / 3.0, 0, 0, "0.3333333333333333" },
    { 2 / 3.0, 0, 0, "0.6666666666666666" },
    { 0.0, 0, 0, "0" },
    { -0.0, 0, 0, "-0" },
    { std::numeric_limits<double>::denorm_min (), 0, 0, "5e-324" },
    { -std::numeric_limits<double>::denorm_min (), 0, 0, "-5e-324" },
    { DBL_MIN, 0, 0, "2.2250738585072014e-308" },
    { DBL_MAX, 0, 0, "1.7976931348623157e+308" },
    { 1e21, 0, 0, "1e+21" },
    { 1e21, FTOASTR_UPPER_E, 0, "1E+21" },
    { 1e15, 0, 0, "1e+15" },
    { 123456789012345.0, 0, 0, "123456789012345" },
    { 1234567890123456.0, 0, 0, "1234567890123456" },
    { 12345678901234567.0, 0, 0, "12345678901234568" },
    { 0.0001, 0, 0, "0.0001" },
    { 0.00001, 0, 0, "1e-05" },
    { 100.0, 0, 0, "100" },
    { -2.5, 0, 0, "-2.5" },
    { HUGE_VAL, 0, 0, "inf" },
    { -HUGE_VAL, 0, 0, "-inf" },
    { HUGE_VAL, FTOASTR_UPPER_E, 0, "INF" },
    { nan, 0, 0, "nan" },
    { -nan, 0, 0, "-nan" },
    { nan, FTOASTR_UPPER_E, 0, "NAN" },
    // Flags and width.
    { 0.5, FTOASTR_LEFT_JUSTIFY, 12, "0.5         " },
    { 0.5, 0, -12, "0.5         " },
    { 0.5, 0, 6, "   0.5" },
    { 0.5, FTOASTR_ALWAYS_SIGNED, 0, "+0.5" },
    { 0.5, FTOASTR_SPACE_POSITIVE, 0, " 0.5" },
    { 0.5, FTOASTR_ALWAYS_SIGNED | FTOASTR_SPACE_POSITIVE, 0, "+0.5" },
    { -0.5, FTOASTR_ZERO_PAD, 8, "-00000.5" },
    { 0.5, FTOASTR_ZERO_PAD | FTOASTR_ALWAYS_SIGNED, 6, "+000.5" },
    { 0.5, FTOASTR_ZERO_PAD | FTOASTR_LEFT_JUSTIFY, 6, "0.5   " },
    { HUGE_VAL, FTOASTR_ZERO_PAD, 6, "   inf" },
    { 0.1, 0, 2, "0.1" },
    // The search stops at the first precision that reads back, so a power
    // of two whose nearest 16-digit decimal misses it gets 17 digits even
    // where another 16-digit text (7.120236347223045e-307) would do.
    { std::ldexp (1.0, -1017), 0, 0, "7.1202363472230444e-307" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (format (c.x, c.flags, c.width), c.text)
      << "flags " << c.flags << " width " << c.width;
}

TEST (Dtoastr, SmallBuffers)
{
  char buf[8];
  memset (buf, '#', sizeof buf);
  EXPECT_EQ (dtoastr (buf, 5, 0, 0, 0.1), 3);
  EXPECT_STREQ (buf, "0.1");

  // The text never fits: BUF is not touched and the result is the length
  // of the precision-17 text 0.10000000000000001.
  memset (buf, '#', sizeof buf);
  EXPECT_EQ (dtoastr (buf, 3, 0, 0, 0.1), 19);
  EXPECT_EQ (std::string (buf, sizeof buf), "########");
  EXPECT_EQ (dtoastr (nullptr, 0, 0, 0, 0.1), 19);

  // A text that fits only without its NUL does not fit.
  memset (buf, '#', sizeof buf);
  EXPECT_EQ (dtoastr (buf, 3, 0, 0, 0.5), 3);
  EXPECT_EQ (buf[0], '#');

  // A NaN never reads back, so its length is the one at precision 17.
  EXPECT_EQ (dtoastr (buf, sizeof buf, 0, 0,
                      std::numeric_limits<double>::quiet_NaN ()), 3);

  // Reading back the precision-15 text of DBL_MAX overflows, which must not
  // show in errno.
  char big[32];
  errno = 0;
  EXPECT_EQ (dtoastr (big, sizeof big, 0, 0, DBL_MAX), 23);
  EXPECT_EQ (errno, 0);

  // A width that cannot be made positive is an error.
  errno = 0;
  EXPECT_LT (dtoastr (buf, sizeof buf, 0, INT_MIN, 1.0), 0);
  EXPECT_EQ (errno, EOVERFLOW);
}

// Every combination of flags, widths and buffer sizes against the same loop
// written with the C library's printf and strtod in the "C" locale.
TEST (Dtoastr, MatchesCLibraryLoop)
{
  scoped_c_locale c_locale;
  std::mt19937_64 rng (1108);
  const int widths[] = { 0, 1, 4, 12, 24, 30, -9 };
  const size_t sizes[] = { 0, 1, 2, 4, 8, 16, 19, 20, 24, 29, 30, 31, 64,
                           PRINT_BUFSIZE };
  for (int i = 0; i < 200000; i++)
    {
      double x = random_double (rng, true);
      int flags = rng () % 32;
      int width = widths[rng () % std::size (widths)];
      size_t size = sizes[rng () % std::size (sizes)];
      char expected[PRINT_BUFSIZE], got[PRINT_BUFSIZE + 1];
      memset (got, '#', sizeof got);
      int n_expected = reference_dtoastr (expected, size, flags, width, x);
      int n_got = dtoastr (got, size, flags, width, x);
      ASSERT_EQ (n_got, n_expected)
        << std::hexfloat << x << " flags " << flags << " width " << width
        << " size " << size;
      // A text that did not fit leaves BUF unreliable, but nothing may be
      // written past it.
      if (size_t (n_got) < size)
        {
          ASSERT_STREQ (got, expected)
            << std::hexfloat << x << " flags " << flags << " width " << width;
        }
      ASSERT_EQ (got[size], '#') << "written past the buffer";
    }
}

// A million doubles of every kind against Python's repr, which gives the
// shortest text that reads back; and every text must read back exactly.
TEST (Dtoastr, AgreesWithPythonRepr)
{
  constexpr int COUNT = 1000000;
  std::mt19937_64 rng (20240601);
  std::vector<double> values;
  values.reserve (COUNT + 3 * 2098);
  for (int i = 0; i < COUNT; i++)
    values.push_back (random_double (rng, false));
  // Every power of two and both its neighbours, the hardest cases.
  for (int e = -1074; e <= 1023; e++)
    {
      double p = std::ldexp (1.0, e);
      values.push_back (p);
      values.push_back (std::nextafter (p, 0.0));
      values.push_back (std::nextafter (p, HUGE_VAL));
    }

  char dir[] = "/tmp/dtoastr_test.XXXXXX";
  ASSERT_NE (mkdtemp (dir), nullptr);
  std::string in = std::string (dir) + "/doubles";
  std::string out = std::string (dir) + "/reprs";
  {
    std::ofstream f (in, std::ios::binary);
    f.write (reinterpret_cast<const char *> (values.data ()),
             values.size () * sizeof (double));
  }
  std::string command
    = "/usr/bin/python3 -c 'import sys, array\n"
      "a = array.array(\"d\")\n"
      "a.frombytes(open(sys.argv[1], \"rb\").read())\n"
      "open(sys.argv[2], \"w\").write(\"\\n\".join(map(repr, a)) + \"\\n\")'"
      " " + in + " " + out;
  int status = system (command.c_str ());
  std::vector<std::string> reprs;
  {
    std::ifstream f (out);
    for (std::string line; std::getline (f, line);)
      reprs.push_back (line);
  }
  unlink (in.c_str ());
  unlink (out.c_str ());
  rmdir (dir);
  // The set-up installs python3: an oracle that fails is a failure, not a
  // reason to check nothing.
  ASSERT_EQ (status, 0) << "the python3 oracle failed: " << command;
  ASSERT_EQ (reprs.size (), values.size ());

  int failures = 0, longer_powers_of_two = 0;
  for (size_t i = 0; i < values.size () && failures < 10; i++)
    {
      double x = values[i];
      char buf[PRINT_BUFSIZE];
      int n = dtoastr (buf, sizeof buf, 0, 0, x);
      ASSERT_TRUE (0 < n && n < int (sizeof buf));
      decimal ours = normalise (buf), theirs = normalise (reprs[i]);
      double back = c_strtod (buf, nullptr);
      if (std::bit_cast<uint64_t> (back) != std::bit_cast<uint64_t> (x))
        {
          ADD_FAILURE () << buf << " reads back as " << back;
          failures++;
        }
      if (ours == theirs)
        continue;
      // The one known difference: see the power-of-two case in Forms.
      if (is_power_of_two (x) && ours.digits.size () == 17
          && theirs.digits.size () < 17)
        {
          longer_powers_of_two += i >= size_t (COUNT);
          continue;
        }
      ADD_FAILURE () << std::hexfloat << x << ": " << buf << " is " << ours
                     << " but Python's " << reprs[i] << " is " << theirs;
      failures++;
    }
  // 46 of the 2098 powers of two in the sweep.
  EXPECT_EQ (longer_powers_of_two, 46);
}

// A process locale with a decimal comma changes nothing.
TEST (Dtoastr, IgnoresProcessLocale)
{
  // Use an installed German locale, or compile one into a private
  // directory when the tools for it are there.
  std::string name, locpath;
  for (const char *candidate : { "de_DE.UTF-8", "de_DE.utf8", "de_DE" })
    if (locale_t l = newlocale (LC_ALL_MASK, candidate, nullptr))
      {
        freelocale (l);
        name = candidate;
        break;
      }
  char dir[] = "/tmp/dtoastr_locale.XXXXXX";
  const char *old_locpath = getenv ("LOCPATH");
  std::string saved_locpath = old_locpath ? old_locpath : "";
  if (name.empty () && mkdtemp (dir))
    {
      locpath = dir;
      std::string command = "localedef -i de_DE -f ISO-8859-1 " + locpath
                            + "/de_DE.ISO-8859-1 >/dev/null 2>&1";
      if (system (command.c_str ()) != -1)
        {
          setenv ("LOCPATH", dir, 1);
          name = "de_DE.ISO-8859-1";
        }
    }
  std::string old_locale = setlocale (LC_ALL, nullptr);
  bool switched = !name.empty () && setlocale (LC_ALL, name.c_str ());

  std::vector<std::string> problems;
  char probe[16] = "";
  if (switched)
    {
      snprintf (probe, sizeof probe, "%g", 0.5);
      for (double x : { 0.5, -1234.5678, 1e-7, 6.02214076e23, 1 / 3.0 })
        {
          std::string text = format (x);
          if (text.find (',') != std::string::npos
              || c_strtod (text.c_str (), nullptr) != x)
            problems.push_back (text);
        }
      char *end;
      if (c_strtod ("2.75", &end) != 2.75 || *end)
        problems.push_back ("2.75 does not read");
      if (c_strtod ("2,75", &end) != 2.0 || *end != ',')
        problems.push_back ("2,75 reads past the comma");
    }

  setlocale (LC_ALL, old_locale.c_str ());
  if (!locpath.empty ())
    {
      if (old_locpath)
        setenv ("LOCPATH", saved_locpath.c_str (), 1);
      else
        unsetenv ("LOCPATH");
      system (("rm -rf " + locpath).c_str ());
    }

  if (!switched)
    GTEST_SKIP () << "no German locale to test with";
  ASSERT_STREQ (probe, "0,5") << "the locale has no decimal comma";
  EXPECT_TRUE (problems.empty ()) << problems.front ();
}

// ---- Reading ----

TEST (CStrtod, Reads)
{
  struct
  {
    const char *text;
    double value;
    int consumed;
    int error;
  } cases[] = {
    { "0.1", 0.1, 3, 0 },
    { "  \t\n-2.5e3xyz", -2500.0, 10, 0 },
    { "+.5", 0.5, 3, 0 },
    { "5.", 5.0, 2, 0 },
    { "1e", 1.0, 1, 0 },
    { "1e+", 1.0, 1, 0 },
    { "-0", -0.0, 2, 0 },
    { "inf", HUGE_VAL, 3, 0 },
    { "-Infinity", -HUGE_VAL, 9, 0 },
    { "4.9406564584124654e-324", 4.9406564584124654e-324, 23, 0 },
    { "1.7976931348623157e308", DBL_MAX, 22, 0 },
    { "1.79769313486232e+308", HUGE_VAL, 21, ERANGE },
    { "-1e400", -HUGE_VAL, 6, ERANGE },
    { "1e-400", 0.0, 6, ERANGE },
    { "-0.0000001e-330", -0.0, 15, ERANGE },
    { "123456789012345678901234567890e-360", 0.0, 35, ERANGE },
    { "0.000000001e318", HUGE_VAL, 15, ERANGE },
    { "1e99999999999999999999999", HUGE_VAL, 25, ERANGE },
    { "0e99999999999999999999999", 0.0, 25, 0 },
    { "", 0.0, 0, 0 },
    { "x", 0.0, 0, 0 },
    { "-", 0.0, 0, 0 },
    { "--1", 0.0, 0, 0 },
    { "+-1", 0.0, 0, 0 },
    { ".", 0.0, 0, 0 },
    { "0x10", 0.0, 1, 0 },
  };
  for (const auto &c : cases)
    {
      char *end;
      errno = 0;
      double v = c_strtod (c.text, &end);
      EXPECT_EQ (std::bit_cast<uint64_t> (v), std::bit_cast<uint64_t> (c.value))
        << '"' << c.text << "\" gives " << v;
      EXPECT_EQ (end - c.text, c.consumed) << '"' << c.text << '"';
      EXPECT_EQ (errno, c.error) << '"' << c.text << '"';
    }
  char *end;
  EXPECT_TRUE (std::isnan (c_strtod ("nan(0x1)!", &end)));
  EXPECT_STREQ (end, "!");
}
