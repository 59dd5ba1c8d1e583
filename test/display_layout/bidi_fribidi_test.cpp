// The engine against fribidi on seeded random strings, and the depth
// limits of embeddings and isolates.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bidi_walk.h"
#include "lisp_test.h"

namespace {

std::string
utf8_of (const std::vector<int> &cps)
{
  std::string out;
  for (int c : cps)
    {
      unsigned char buf[MAX_MULTIBYTE_LENGTH];
      int len = CHAR_STRING (c, buf);
      out.append (reinterpret_cast<char *> (buf), size_t (len));
    }
  return out;
}

std::vector<int>
ints_of (const std::string &line)
{
  std::istringstream in (line);
  std::vector<int> v;
  for (int x; in >> x;)
    v.push_back (x);
  return v;
}

// fribidi's paragraph level, levels and visual-to-logical map of each
// line of FILE under OPTION.
struct fribidi_line
{
  int paragraph_level;
  std::vector<int> levels, order;
};

std::vector<fribidi_line>
run_fribidi (const std::string &file, const char *option)
{
  std::string cmd = std::string ("fribidi --novisual --basedir --levels --vtol ") + option
                    + " < " + file;
  FILE *p = popen (cmd.c_str (), "r");
  std::vector<fribidi_line> out;
  if (!p)
    return out;
  std::string text;
  char buf[65536];
  for (size_t n; (n = fread (buf, 1, sizeof buf, p)) > 0;)
    text.append (buf, n);
  pclose (p);
  std::istringstream in (text);
  for (std::string base; std::getline (in, base);)
    {
      std::string vtol, levels;
      std::getline (in, vtol);
      std::getline (in, levels);
      out.push_back ({ base.find (": R") != std::string::npos ? 1 : 0, ints_of (levels),
                       ints_of (vtol) });
    }
  return out;
}

bool
holds_isolate_control (const std::vector<int> &cps)
{
  for (int c : cps)
    if (c >= 0x2066 && c <= 0x2069)
      return true;
  return false;
}

// 20,000 seeded strings of ALPHABET, compared under each paragraph mode.
// Returns the cases that differ, as text.
std::vector<std::string>
differences_from_fribidi (const std::vector<int> &alphabet, unsigned seed)
{
  std::mt19937 rng (seed);
  std::vector<std::vector<int>> cases;
  for (int i = 0; i < 20000; i++)
    {
      std::vector<int> s (size_t (1 + rng () % 30));
      for (int &c : s)
        c = alphabet[rng () % alphabet.size ()];
      cases.push_back (s);
    }
  char path[] = "/tmp/bidi-fribidi-XXXXXX";
  int fd = mkstemp (path);
  EXPECT_GE (fd, 0);
  close (fd);
  {
    std::ofstream out (path);
    for (const auto &s : cases)
      out << utf8_of (s) << '\n';
  }
  std::vector<std::string> diffs;
  const std::pair<const char *, int> modes[] = { { "--ltr", L2R }, { "--rtl", R2L },
                                                 { "--wltr", NEUTRAL_DIR } };
  for (const auto &[option, dir] : modes)
    {
      std::vector<fribidi_line> expected = run_fribidi (path, option);
      EXPECT_EQ (expected.size (), cases.size ()) << option;
      for (size_t i = 0; i < cases.size () && i < expected.size (); i++)
        {
          bidi_walk_result r = bidi_walk (cases[i], dir);
          if (r.paragraph_level != expected[i].paragraph_level
              || r.levels != expected[i].levels || r.order != expected[i].order)
            {
              std::string d = std::string (option) + " " + utf8_of (cases[i]) + ": levels";
              for (int l : r.levels)
                d += " " + std::to_string (l);
              d += ", order";
              for (int o : r.order)
                d += " " + std::to_string (o);
              diffs.push_back (d);
              if (!holds_isolate_control (cases[i]))
                ADD_FAILURE () << d;
            }
        }
    }
  unlink (path);
  return diffs;
}

std::vector<int>
fribidi_alphabet (bool isolates)
{
  std::vector<int> alphabet = { 'a', 'b', 'c', 0x5D0, 0x5D1, 0x5D2, 0x627, 0x628, 0x629,
                                '+', '-', '$', '%', ',', '.', ':', ' ', '\t', '!', '?',
                                '"', '(', ')', '[', ']', 0x660, 0x661, 0x662 };
  for (int d = '0'; d <= '9'; d++)
    alphabet.push_back (d);
  if (isolates)
    alphabet.insert (alphabet.end (), { 0x2066, 0x2067, 0x2068, 0x2069 });
  return alphabet;
}

TEST (BidiFribidi, RandomStringsMatch)
{
  if (system ("command -v fribidi >/dev/null 2>&1") != 0)
    GTEST_SKIP () << "libfribidi-bin is not installed";
  EXPECT_TRUE (differences_from_fribidi (fribidi_alphabet (false), 94).empty ());
}

// Debian's fribidi (1.0.8) departs from the algorithm around isolates:
// an FSI takes its direction from text past its PDI, and the start of an
// isolate's sequence is taken from outside it; the conformance files
// judge those cases.  Everything else must match.
TEST (BidiFribidi, RandomStringsWithIsolatesMatchOutsideThem)
{
  if (system ("command -v fribidi >/dev/null 2>&1") != 0)
    GTEST_SKIP () << "libfribidi-bin is not installed";
  std::vector<std::string> diffs = differences_from_fribidi (fribidi_alphabet (true), 94);
  // Most strings hold an isolate control; only a few percent differ.
  EXPECT_LT (diffs.size (), 60000u / 20);
}

TEST (BidiFribidi, DepthLimits)
{
  // 70 pairs of LRE RLE, a, alef, 140 PDFs, b: the 125 levels end the
  // nesting; a sits at the deepest (odd) level, alef one below.
  std::vector<int> s;
  for (int i = 0; i < 70; i++)
    s.insert (s.end (), { 0x202A, 0x202B });
  size_t a = s.size ();
  s.push_back ('a');
  s.push_back (0x5D0);
  s.insert (s.end (), 140, 0x202C);
  s.push_back ('b');
  bidi_walk_result r = bidi_walk (s, L2R);
  EXPECT_EQ (r.levels[a], 126);
  EXPECT_EQ (r.levels[a + 1], 125);
  EXPECT_EQ (r.levels.back (), 0);

  // 130 RLIs, a, 130 PDIs, b.
  s.assign (130, 0x2067);
  s.push_back ('a');
  s.insert (s.end (), 130, 0x2069);
  s.push_back ('b');
  r = bidi_walk (s, L2R);
  EXPECT_EQ (r.levels[130], 126);
  EXPECT_EQ (r.levels.back (), 0);
}

} // namespace
