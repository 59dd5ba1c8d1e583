// `x-parse-geometry' against libX11's geometry parser: seeded strings of
// the form [=][W][xH][+-X[+-Y]] with random one-character edits, each
// parsed by both and compared as printed alists.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "lisp_test.h"

namespace {

std::string
go_digits (std::mt19937 &rng)
{
  std::uniform_int_distribution<int> length (1, 9), digit (0, 9);
  std::string s;
  for (int n = length (rng); n > 0; n--)
    s += char ('0' + digit (rng));
  return s;
}

// A geometry with its parts chosen at random, then up to three edits.
std::string
go_candidate (std::mt19937 &rng)
{
  std::bernoulli_distribution coin (0.5);
  std::string s;
  if (coin (rng))
    s += '=';
  if (coin (rng))
    s += go_digits (rng);
  if (coin (rng))
    s += (coin (rng) ? "x" : "X") + go_digits (rng);
  if (coin (rng))
    {
      s += (coin (rng) ? '+' : '-') + go_digits (rng);
      if (coin (rng))
        s += (coin (rng) ? '+' : '-') + go_digits (rng);
    }
  static const char edits[] = "xX+-=y0";
  std::uniform_int_distribution<int> count (0, 3), which (0, 6);
  for (int n = count (rng); n > 0; n--)
    {
      std::uniform_int_distribution<size_t> at (0, s.size ());
      size_t i = at (rng);
      if (coin (rng) || s.empty ())
        s.insert (s.begin () + ptrdiff_t (i), edits[which (rng)]);
      else
        s.erase (std::min (i, s.size () - 1), 1);
    }
  return s;
}

// Where the two parsers may differ by design: a digit run past 9 digits
// (libX11 wraps), or a sign after a sign, x or X (libX11 reads the sign
// as part of the number).
bool
go_comparable (const std::string &s)
{
  int run = 0;
  for (size_t i = 0; i < s.size (); i++)
    {
      char c = s[i];
      if (c == ' ')
        return false;
      run = c >= '0' && c <= '9' ? run + 1 : 0;
      if (run > 9)
        return false;
      if ((c == '+' || c == '-') && i > 0
          && (s[i - 1] == '+' || s[i - 1] == '-' || s[i - 1] == 'x' || s[i - 1] == 'X'))
        return false;
    }
  return true;
}

TEST (GeometryOracle, ParsesAsLibX11Does)
{
#ifndef TOLVA_GEOMETRY_ORACLE
  GTEST_SKIP () << "libX11 (libx11-dev) is not installed: no oracle";
#else
  std::mt19937 rng (85);
  std::vector<std::string> strings = { "", "=", "80x24+10-20", "-0+5", "=x30", "X24" };
  while (strings.size () < 10000)
    {
      std::string s = go_candidate (rng);
      if (go_comparable (s))
        strings.push_back (s);
    }
  char path[] = "/tmp/tolva-geometry-XXXXXX";
  int fd = mkstemp (path);
  ASSERT_GE (fd, 0);
  FILE *out = fdopen (fd, "w");
  for (const std::string &s : strings)
    fprintf (out, "%s\n", s.c_str ());
  fclose (out);
  int status;
  std::string expected = command_output (std::string (TOLVA_GEOMETRY_ORACLE) + " < " + path,
                                         &status);
  remove (path);
  ASSERT_EQ (status, 0);
  std::istringstream lines (expected);
  std::string line;
  int mismatches = 0;
  for (const std::string &s : strings)
    {
      ASSERT_TRUE (std::getline (lines, line));
      lisp_value parsed = Fx_parse_geometry (build_string (s.c_str ()));
      std::string got = bytes_of (Fprin1_to_string (parsed, Qnil, Qnil));
      if (got != line && mismatches++ < 10)
        ADD_FAILURE () << "\"" << s << "\": " << got << ", libX11 " << line;
    }
  EXPECT_EQ (mismatches, 0);
#endif
}

} // namespace
