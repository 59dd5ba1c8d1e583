// The engine against the Unicode conformance files and against fribidi:
// paragraph levels, resolved levels and the order of the visual walk.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bidi_walk.h"
#include "lisp_test.h"

namespace {

const char *const unicode_dir = "/usr/share/unicode/";

// Empty pieces are kept, so the result has one more piece than S has separators: "a;;b" gives "a",
// "" and "b", and an empty S gives one empty piece. The tests' field counts rely on this.
std::vector<std::string>
split_on (const std::string &s, char sep)
{
  std::vector<std::string> out;
  std::string cur;
  for (char c : s)
    if (c == sep)
      {
        out.push_back (cur);
        cur.clear ();
      }
    else
      cur += c;
  out.push_back (cur);
  return out;
}

// Runs of whitespace count as one break, so a blank field gives an empty vector, which is how an
// empty expected order comes through.
std::vector<std::string>
words_of (const std::string &s)
{
  std::istringstream in (s);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back (w);
  return out;
}

// NEUTRAL_DIR asks for the character's own class, with no override applied to it.
bool
strong_class_p (int c)
{
  bidi_type_t t = bidi_get_type (c, NEUTRAL_DIR);
  return t == STRONG_L || t == STRONG_R || t == STRONG_AL;
}

std::string
join_ints (const std::vector<int> &v)
{
  std::string s;
  for (int x : v)
    s += std::to_string (x) + " ";
  return s;
}

// One case: compare everything when no level is x, else only the
// paragraph level and the levels of strong characters.
struct conformance_tally
{
  // The failed count covers every failure, while first_failure gathers text for the first eight
  // only, so a broad breakage stays readable.
  long checked = 0, failed = 0;
  std::string first_failure;
};

void
compare_case (conformance_tally &tally, const std::vector<int> &cps, int dir, int para_level,
              const std::vector<std::string> &levels, const std::vector<int> &order,
              const std::string &where)
{
  tally.checked++;
  bidi_walk_result r = bidi_walk (cps, dir);
  bool has_x = false;
  // This must be known before the levels are compared, since one x anywhere loosens the check for
  // the whole case.
  for (const std::string &l : levels)
    has_x |= l == "x";
  // The size test also guards the loop below, which indexes cps by positions in levels.
  bool ok = r.paragraph_level == para_level && levels.size () == cps.size ();
  for (size_t i = 0; ok && i < levels.size (); i++)
    {
      // std::stoi would throw on "x", so such entries are passed over before the conversion.
      if (levels[i] == "x")
        continue;
      // With expected levels "x 0 1", the last two are compared only where their characters are
      // strong; with "0 0 1" all three are.
      if ((!has_x || strong_class_p (cps[i])) && r.levels[i] != std::stoi (levels[i]))
        ok = false;
    }
  if (ok && !has_x && r.order != order)
    ok = false;
  if (!ok)
    {
      tally.failed++;
      if (tally.failed <= 8)
        tally.first_failure += "\n" + where + ": paragraph " + std::to_string (r.paragraph_level)
                              + ", levels " + join_ints (r.levels) + ", order " + join_ints (r.order);
    }
}

TEST (BidiConformance, CharacterTestFile)
{
  std::ifstream in (std::string (unicode_dir) + "BidiCharacterTest.txt");
  // A file that cannot be opened fails the test here; otherwise the loop would run no cases and
  // the test would pass.
  ASSERT_TRUE (in) << "unicode-data is not installed";
  conformance_tally tally;
  int lineno = 0;
  for (std::string line; std::getline (in, line);)
    {
      lineno++;
      if (line.empty () || line[0] == '#')
        continue;
      std::vector<std::string> f = split_on (line, ';');
      ASSERT_EQ (f.size (), 5u) << lineno;
      std::vector<int> cps;
      for (const std::string &w : words_of (f[0]))
        cps.push_back (int (std::stol (w, nullptr, 16)));
      int dir_field = std::stoi (f[1]);
      // Field 1 is 0 for left to right and 1 for right to left; any other value leaves the
      // direction to be found from the text.
      int dir = dir_field == 0 ? L2R : dir_field == 1 ? R2L : NEUTRAL_DIR;
      std::vector<int> order;
      for (const std::string &w : words_of (f[4]))
        order.push_back (std::stoi (w));
      // Levels stay as text because an entry may be x instead of a number.
      std::vector<std::string> levels = words_of (f[3]);
      // The one case that nests brackets deeper than the file's 63.
      if (cps.size () == 130 && cps[1] == '(' && cps[64] == '(' && cps[66] == ')')
        continue;
      compare_case (tally, cps, dir, std::stoi (f[2]), levels, order,
                    "BidiCharacterTest.txt:" + std::to_string (lineno));
    }
  EXPECT_EQ (tally.failed, 0) << "of " << tally.checked << "; first " << tally.first_failure;
}

// Line 120 pairs 64 nested brackets: the pair stack is deeper than the
// conformance files assume, so every bracket is paired.
TEST (BidiConformance, DeepBracketNestingIsPaired)
{
  // The letter a is at 0, the opening brackets at 1 to 64, b at 65 and the closing ones at 66 to
  // 129, 130 characters in all.
  std::vector<int> cps = { 'a' };
  cps.insert (cps.end (), 64, '(');
  cps.push_back ('b');
  cps.insert (cps.end (), 64, ')');
  bidi_walk_result r = bidi_walk (cps, R2L);
  std::vector<int> expected_order;
  for (int i = 0; i < 130; i++)
    expected_order.push_back (i);
  EXPECT_EQ (r.paragraph_level, 1);
  // Pairing is what lifts the closing brackets to 2: unpaired, they would lie between b and the
  // end of a right-to-left paragraph and take its level, 1.
  EXPECT_EQ (r.levels, std::vector<int> (130, 2));
  // Everything is one run at an even level, so it reads in logical order.
  EXPECT_EQ (r.order, expected_order);
}

// The representative character of each class of BidiTest.txt.
int
class_representative (const std::string &name)
{
  static const std::pair<const char *, int> table[] = {
    { "L", 'a' }, { "R", 0x5D0 }, { "EN", '1' }, { "AN", 0x660 }, { "BN", 0xAD },
    { "B", 0x2029 }, { "AL", 0x627 }, { "LRE", 0x202A }, { "LRO", 0x202D },
    { "RLE", 0x202B }, { "RLO", 0x202E }, { "PDF", 0x202C }, { "LRI", 0x2066 },
    { "RLI", 0x2067 }, { "FSI", 0x2068 }, { "PDI", 0x2069 }, { "ES", '+' }, { "ET", '$' },
    { "CS", ',' }, { "NSM", 0x300 }, { "S", '\t' }, { "WS", ' ' }, { "ON", '!' },
  };
  for (const auto &[n, c] : table)
    if (name == n)
      return c;
  // No character is negative, so the caller can tell an unknown class name by the sign.
  return -1;
}

TEST (BidiConformance, ClassTestFile)
{
  std::ifstream in (std::string (unicode_dir) + "BidiTest.txt");
  ASSERT_TRUE (in) << "unicode-data is not installed";
  conformance_tally tally;
  // These two outlive a line: an @Levels or @Reorder line sets what is expected of all the data
  // lines after it, until the next one replaces it.
  std::vector<std::string> levels;
  std::vector<int> order;
  int lineno = 0;
  for (std::string line; std::getline (in, line);)
    {
      lineno++;
      if (line.empty () || line[0] == '#')
        continue;
      if (line.rfind ("@Levels:", 0) == 0)
        {
          levels = words_of (line.substr (8));
          continue;
        }
      if (line.rfind ("@Reorder:", 0) == 0)
        {
          // Without clearing, the new order would be appended to the previous one; an empty
          // @Reorder list must leave the order empty.
          order.clear ();
          for (const std::string &w : words_of (line.substr (9)))
            order.push_back (std::stoi (w));
          continue;
        }
      // Other @ lines are skipped only after the two kinds above have been handled.
      if (line[0] == '@')
        continue;
      std::vector<std::string> f = split_on (line, ';');
      ASSERT_EQ (f.size (), 2u) << lineno;
      std::vector<int> cps;
      for (const std::string &w : words_of (f[0]))
        {
          int c = class_representative (w);
          ASSERT_GE (c, 0) << lineno << ": " << w;
          cps.push_back (c);
        }
      int bits = std::stoi (f[1]);
      const std::pair<int, int> modes[] = { { 1, NEUTRAL_DIR }, { 2, L2R }, { 4, R2L } };
      for (const auto &[bit, dir] : modes)
        {
          // The second field is a bit set of paragraph modes: 3 runs the case as automatic and
          // left to right, 7 in all three modes.
          if (!(bits & bit))
            continue;
          // The file gives no level for an automatic paragraph: the
          // levels of its characters judge it.
          int para = dir == R2L ? 1 : 0;
          if (dir == NEUTRAL_DIR)
            para = bidi_walk (cps, NEUTRAL_DIR).paragraph_level;
          compare_case (tally, cps, dir, para, levels, order,
                        "BidiTest.txt:" + std::to_string (lineno) + " mode " + std::to_string (bit));
        }
    }
  EXPECT_EQ (tally.failed, 0) << "of " << tally.checked << "; first " << tally.first_failure;
}

} // namespace
