// Numeric conversions of `format' against two independent printers: the C
// library's snprintf (where the formatter's rules are printf's own) and
// python3's % operator (which also knows bignums and prints the sign of
// negative hexadecimal and octal numbers the same way).

#include <cinttypes>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "format_test_util.h"

namespace {

std::mt19937_64 rng (20261214);

uint64_t
random_bits (int bits)
{
  if (bits <= 0)
    return 0;
  uint64_t v = rng ();
  return bits >= 64 ? v : v & ((UINT64_C (1) << bits) - 1);
}

bool
chance (int percent)
{
  return int (rng () % 100) < percent;
}

// A random directive: flags from FLAGS, maybe a width, maybe a precision.
std::string
random_directive (char conv, const char *flags, bool large_precision)
{
  std::string d = "%";
  for (const char *f = flags; *f; f++)
    if (chance (25))
      d += *f;
  if (chance (50))
    d += std::to_string (rng () % 30);
  if (chance (50))
    {
      d += '.';
      if (large_precision && chance (3))
        d += std::to_string (16375 + rng () % 20);
      else if (chance (90))
        d += std::to_string (rng () % 25);
    }
  d += conv;
  return d;
}

// A double of every kind: random bit patterns (huge, tiny, subnormal),
// ordinary magnitudes, halves that test rounding, and special values.
double
random_double ()
{
  static const double specials[] = {
    0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.125, 1e22, 1e23, 9007199254740993.0,
    HUGE_VAL, -HUGE_VAL, NAN, 5e-324, -5e-324, 2.2250738585072014e-308,
    1.7976931348623157e308, 18446744073709551616.0, 18446744073709549568.0,
    -18446744073709549568.0, 0.1, 1.0 / 3,
  };
  switch (rng () % 5)
    {
    case 0:
      {
        uint64_t bits = rng ();
        double d;
        memcpy (&d, &bits, sizeof d);
        return std::isnan (d) ? 1.0 : d;
      }
    case 1:
      {
        // Subnormal.
        uint64_t bits = random_bits (52) | (rng () & (UINT64_C (1) << 63));
        double d;
        memcpy (&d, &bits, sizeof d);
        return d;
      }
    case 2:
      return std::ldexp (double (int64_t (rng ()) >> 11), int (rng () % 80) - 60);
    case 3:
      return double (int64_t (rng () % 20001) - 10000) / 8;
    default:
      return specials[rng () % (sizeof specials / sizeof *specials)];
    }
}

// A random integer in decimal: fixnums of every size, bignums, edges.
std::string
random_integer ()
{
  static const char *const specials[] = {
    "0", "1", "-1", "2305843009213693951", "-2305843009213693952", "2305843009213693952",
    "-2305843009213693953", "9223372036854775807", "9223372036854775808",
    "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
    "18446744073709551616", "-18446744073709551616",
  };
  if (chance (15))
    return specials[rng () % (sizeof specials / sizeof *specials)];
  mpz_t z;
  mpz_init (z);
  int bits = int (rng () % (chance (60) ? 62 : 200));
  for (int i = 0; i < bits; i += 64)
    {
      mpz_mul_2exp (z, z, 64);
      mpz_add_ui (z, z, random_bits (std::min (64, bits - i)));
    }
  if (chance (50))
    mpz_neg (z, z);
  char *s = mpz_get_str (nullptr, 10, z);
  std::string r (s);
  free (s);
  mpz_clear (z);
  return r;
}

std::string
hex_double (double d)
{
  char buf[64];
  snprintf (buf, sizeof buf, "%a", d);
  return buf;
}

bool
is_zero_decimal (const std::string &s)
{
  return s == "0" || s == "-0";
}

bool
has_zero_flag (const std::string &fmt)
{
  for (size_t i = fmt.find ('%') + 1; i < fmt.size () && strchr ("-+ #0", fmt[i]); i++)
    if (fmt[i] == '0')
      return true;
  return false;
}

struct oracle_case
{
  std::string fmt;
  char kind;          // 'i', 'f' or 't' as format_oracle.py reads them
  std::string value;  // decimal integer or hexadecimal float
  lisp_value arg;
};

} // namespace

// Random conversions of integers and floats, compared with python3.  Cases
// where python's % operator departs from the C rules that the formatter
// follows are left out here and covered by the snprintf comparison:
// "%#o" (python writes 0o), a zero printed with precision 0 or with "#x",
// and zero-padded infinities and NaNs.
TEST (FormatNumbers, AgreesWithPython)
{
  std::vector<oracle_case> cases;
  const char int_convs[] = "dioxX";
  const char float_convs[] = "efg";
  while (cases.size () < 40000)
    {
      oracle_case c;
      bool use_float = chance (50);
      char conv = chance (60) ? int_convs[rng () % 5] : float_convs[rng () % 3];
      bool float_conv = strchr (float_convs, conv) != nullptr;
      c.fmt = random_directive (conv, conv == 'o' ? "-+ 0" : "-+ #0", true);
      if (chance (20))
        c.fmt = "<" + c.fmt + ">";
      bool zero_value;
      if (use_float)
        {
          double d = random_double ();
          if (!float_conv && !std::isfinite (d))
            continue;
          if (float_conv && !std::isfinite (d) && c.fmt.find ('0') != std::string::npos)
            continue;
          if (std::isnan (d) && std::signbit (d))
            continue;
          c.kind = float_conv ? 'f' : 't';
          c.value = hex_double (d);
          c.arg = make_float (d);
          zero_value = std::trunc (d) == 0;
        }
      else
        {
          c.value = random_integer ();
          mpz_t z;
          mpz_init_set_str (z, c.value.c_str (), 10);
          bool exact_double = mpz_sizeinbase (z, 2) <= 53;
          mpz_clear (z);
          // python turns an integer into a double before %e, %f and %g.
          if (float_conv && !exact_double)
            continue;
          c.kind = 'i';
          c.arg = lisp_integer (c.value);
          zero_value = is_zero_decimal (c.value);
        }
      // python keeps the zero flag of an integer conversion with a precision.
      if (!float_conv && c.fmt.find ('.') != std::string::npos && has_zero_flag (c.fmt))
        continue;
      if (!float_conv && zero_value
          && (c.fmt.find (".0") != std::string::npos || c.fmt.find ('.') + 1 == c.fmt.find (conv)
              || c.fmt.find ('#') != std::string::npos))
        continue;
      cases.push_back (c);
    }

  std::string input = testing::TempDir () + "format_oracle_input.txt";
  std::string output = testing::TempDir () + "format_oracle_output.txt";
  {
    std::ofstream in (input);
    for (const oracle_case &c : cases)
      in << c.fmt << '\t' << c.kind << '\t' << c.value << '\n';
  }
  std::string cmd = "/usr/bin/python3 test/buffers/format_oracle.py < " + input + " > " + output;
  ASSERT_EQ (system (cmd.c_str ()), 0);
  std::ifstream out (output);
  int failures = 0;
  size_t checked = 0;
  for (const oracle_case &c : cases)
    {
      std::string expected;
      ASSERT_TRUE (std::getline (out, expected));
      std::string got = format_text (c.fmt, { c.arg });
      checked++;
      if (got != expected && ++failures <= 20)
        ADD_FAILURE () << c.fmt << " of " << c.value << ": got \"" << got
                       << "\", python3 says \"" << expected << "\"";
    }
  EXPECT_EQ (failures, 0);
  EXPECT_EQ (checked, cases.size ());
}

// Nonnegative fixnums with every integer conversion, negative ones with
// %d, ASCII characters with %c and floats with %e, %f and %g: the
// formatter's output is exactly the C library's for the same directive.
TEST (FormatNumbers, AgreesWithSnprintf)
{
  int failures = 0;
  for (int i = 0; i < 40000; i++)
    {
      char conv = "dioxXcefg"[rng () % 9];
      // The sign flags add a sign to %o, %x and %X, which C's unsigned
      // conversions never print.
      const char *flags = conv == 'c' ? "-" : strchr ("oxX", conv) ? "-#0" : "-+ #0";
      std::string fmt = random_directive (conv, flags, false);
      if (conv == 'c' && fmt.find ('.') != std::string::npos)
        continue;
      char cfmt[64];
      snprintf (cfmt, sizeof cfmt, "%.*s%s%c", int (fmt.size () - 1), fmt.c_str (),
                strchr ("diox", conv) || conv == 'X' ? "j" : "", conv);
      char expected[512];
      lisp_value arg;
      std::string shown;
      if (strchr ("dioxX", conv))
        {
          int64_t v = int64_t (random_bits (int (rng () % 62)));
          if (conv == 'd' && chance (50))
            v = -v;
          if (chance (10))
            v = chance (50) ? 0 : MOST_POSITIVE_FIXNUM;
          snprintf (expected, sizeof expected, cfmt, intmax_t (v));
          arg = make_fixnum (v);
          shown = std::to_string (v);
        }
      else if (conv == 'c')
        {
          int ch = int (rng () % 128);
          snprintf (expected, sizeof expected, cfmt, ch);
          if (ch == 0)
            continue;   // snprintf's text ends at the NUL
          arg = make_fixnum (ch);
          shown = std::to_string (ch);
        }
      else
        {
          double d = random_double ();
          snprintf (expected, sizeof expected, cfmt, d);
          arg = make_float (d);
          shown = hex_double (d);
        }
      std::string got = format_text (fmt, { arg });
      if (got != expected && ++failures <= 20)
        ADD_FAILURE () << fmt << " of " << shown << ": got \"" << got << "\", snprintf says \""
                       << expected << "\"";
    }
  EXPECT_EQ (failures, 0);
}

// Integers that a double cannot hold are printed exactly by %e, %f and %g
// (through long double); integers beyond 64 bits through their nearest
// double.
TEST (FormatNumbers, IntegersAsFloats)
{
  struct
  {
    const char *fmt, *value, *expected;
  } cases[] = {
    { "%.20e", "2305843009213693951", "2.30584300921369395100e+18" },
    { "%f", "18446744073709551615", "18446744073709551615.000000" },
    { "%f", "-9223372036854775807", "-9223372036854775807.000000" },
    { "%.0f", "9007199254740993", "9007199254740993" },
    { "%g", "100", "100" },
    { "%.25g", "36893488147419103233", "36893488147419103232" },
    { "%e", "-36893488147419103232", "-3.689349e+19" },
  };
  for (auto &c : cases)
    EXPECT_EQ (format_text (c.fmt, { lisp_integer (c.value) }), c.expected)
      << c.fmt << " of " << c.value;
}

// Floats whose decimal expansion ends exactly half-way, and the extremes
// of the double range, rounded as snprintf rounds them.
TEST (FormatNumbers, FloatTiesAndExtremes)
{
  const double values[] = { 0.125, 0.375, -0.625, 0.5, 1.5, 2.5, -3.5, 1e23, 5e-324,
                            2.2250738585072014e-308, 1.7976931348623157e308, 0.0, -0.0 };
  const char *const formats[] = { "%.2f", "%.0f", "%f", "%.30f", "%e", "%.0e", "%.2e",
                                  "%g", "%.1g", "%.17g" };
  for (double d : values)
    for (const char *fmt : formats)
      {
        char expected[512];
        snprintf (expected, sizeof expected, fmt, d);
        EXPECT_EQ (format_text (fmt, { make_float (d) }), expected) << fmt << " of " << d;
      }
}

// Doubles with few binary digits (halves, quarters, sixteenths and their
// sums with integers up to the 2^53 edge), whose scaled value is exact:
// %.Nf of each, for every small precision, is snprintf's text, ties
// rounded to even on the exact value included.
TEST (FormatNumbers, ShortFloatsInFixedPoint)
{
  std::vector<double> values = { 0.0, -0.0, 1.5, 2.5, 0.125, 0.375, 2.675, 1.005, 0.045,
                                 9007199254740991.0, 9007199254740992.0, 4503599627370495.5,
                                 1e15, 123456.789, 0.5e-9, 5e-10, 999999999.5 };
  for (int i = 0; i < 2000; i++)
    {
      double whole = double (rng () % (chance (10) ? (UINT64_C (1) << 53) : 100000));
      double frac = double (rng () % 65536) / 65536.0;
      double d = whole + frac;
      values.push_back (chance (50) ? -d : d);
    }
  int failures = 0;
  for (double d : values)
    for (int prec = 0; prec <= 12; prec++)
      {
        char fmt[16], expected[512];
        snprintf (fmt, sizeof fmt, "%%.%df", prec);
        snprintf (expected, sizeof expected, fmt, d);
        std::string got = format_text (fmt, { make_float (d) });
        if (got != expected && ++failures <= 20)
          ADD_FAILURE () << fmt << " of " << hex_double (d) << ": got \"" << got
                         << "\", snprintf says \"" << expected << "\"";
      }
  EXPECT_EQ (failures, 0);
}

// Precision beyond what the C library is given becomes zeros added here:
// leading zeros for integers, trailing ones (before any exponent) for
// floats, none for %g without #.
TEST (FormatNumbers, PrecisionBeyondThePrinter)
{
  std::string zeros (20000 - 1, '0');
  EXPECT_EQ (format_text ("%.20000d", { make_fixnum (7) }), zeros + "7");
  EXPECT_EQ (format_text ("%.20000d", { make_fixnum (-7) }), "-" + zeros + "7");
  EXPECT_EQ (format_text ("%.20000x", { make_float (255.5) }), std::string (19998, '0') + "ff");
  std::string f = format_text ("%.20000f", { make_float (0.5) });
  EXPECT_EQ (f, "0.5" + std::string (19999, '0'));
  std::string e = format_text ("%.20000e", { make_float (1.5) });
  EXPECT_EQ (e, "1.5" + std::string (19999, '0') + "e+00");
  EXPECT_EQ (format_text ("%.20000g", { make_float (1.5) }), "1.5");
  std::string g = format_text ("%#.20000g", { make_float (1.5) });
  EXPECT_EQ (g.size (), size_t (20001));
  EXPECT_EQ (g.substr (0, 4), "1.50");
  // A bignum's precision counts digits, as a fixnum's does.
  std::string big = "-1180591620717411303424";   // -(2^70)
  EXPECT_EQ (format_text ("%.25d", { lisp_integer (big) }), "-0001180591620717411303424");
  EXPECT_EQ (format_text ("%030d", { lisp_integer (big) }),
             "-00000001180591620717411303424");
  EXPECT_EQ (format_text ("%#o", { lisp_integer (big) }), "-0200000000000000000000000");
  EXPECT_EQ (format_text ("%+#X", { lisp_integer ("1180591620717411303424") }),
             "+0X400000000000000000");
  EXPECT_EQ (format_text ("%#-25x|", { lisp_integer (big) }), "-0x400000000000000000    |");
}

// The sign of %o, %x and %X, and binary-as-unsigned.
TEST (FormatNumbers, UnsignedConversions)
{
  EXPECT_EQ (format_text ("%x", { make_fixnum (-255) }), "-ff");
  EXPECT_EQ (format_text ("%#o", { make_fixnum (-8) }), "-010");
  EXPECT_EQ (format_text ("%x", { make_float (-0.5) }), "0");
  EXPECT_EQ (format_text ("%x", { make_float (-1.0) }), "-1");
  binary_as_unsigned = true;
  EXPECT_EQ (format_text ("%x", { make_fixnum (-255) }), "3fffffffffffff01");
  EXPECT_EQ (format_text ("%o", { make_fixnum (-1) }), "377777777777777777777");
  EXPECT_EQ (format_text ("%X", { make_fixnum (MOST_NEGATIVE_FIXNUM) }), "2000000000000000");
  // Only fixnums: bignums and floats keep their sign.
  EXPECT_EQ (format_text ("%x", { lisp_integer ("-18446744073709551616") }),
             "-10000000000000000");
  EXPECT_EQ (format_text ("%x", { make_float (-2.0) }), "-2");
  EXPECT_EQ (format_text ("%d", { make_fixnum (-2) }), "-2");
  binary_as_unsigned = false;
}

// Infinities and NaNs: printed by %e, %f, %g and %d, refused by %o, %x.
TEST (FormatNumbers, NonFiniteFloats)
{
  EXPECT_EQ (format_text ("%f|%e|%g", { make_float (HUGE_VAL), make_float (-HUGE_VAL),
                                         make_float (NAN) }),
             "inf|-inf|nan");
  EXPECT_EQ (format_text ("%05f", { make_float (HUGE_VAL) }), "  inf");
  EXPECT_EQ (format_text ("%d", { make_float (-HUGE_VAL) }), "-inf");
  lisp_value err = catch_signal ([] { format_text ("%x", { make_float (HUGE_VAL) }); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qoverflow_error));
  err = catch_signal ([] { format_text ("%o", { make_float (NAN) }); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qoverflow_error));
}

// The decimal point is a point whatever the locale says.
TEST (FormatNumbers, LocaleIndependent)
{
  const char *loc = setlocale (LC_NUMERIC, "de_DE.UTF-8");
  if (!loc)
    {
      // Compile one from the system's locale sources when none is installed.
      std::string dir = testing::TempDir () + "tolva_locales";
      std::string cmd = "mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir
                        + "/de_DE.UTF-8 >/dev/null 2>&1";
      if (system (cmd.c_str ()) == 0)
        {
          setenv ("LOCPATH", dir.c_str (), 1);
          loc = setlocale (LC_NUMERIC, "de_DE.UTF-8");
        }
    }
  if (!loc)
    GTEST_SKIP () << "no locale with a decimal comma";
  char buf[32];
  snprintf (buf, sizeof buf, "%.1f", 1.5);
  EXPECT_STREQ (buf, "1,5");
  EXPECT_EQ (format_text ("%.2f %e %g", { make_float (1.5), make_float (0.25),
                                          make_float (2.5) }),
             "1.50 2.500000e-01 2.5");
  setlocale (LC_NUMERIC, "C");
  unsetenv ("LOCPATH");
}
