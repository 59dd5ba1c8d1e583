// The Unicode property tables against python3's own Unicode database, for
// every code point.

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "lisp_test.h"
#include "characters/character.h"
#include "characters/chartab.h"

#include "unicode_oracle.h"

namespace {

using expected = unicode_oracle_row;

// Joins code points in unpadded uppercase hex, so { 0x53, 0x73 } gives "53-73". The strings are
// compared directly with the oracle's, so both need this format.
std::string
hexes (const std::vector<int> &chars)
{
  std::string s;
  char buf[16];
  for (size_t i = 0; i < chars.size (); i++)
    {
      snprintf (buf, sizeof buf, i ? "-%X" : "%X", chars[i]);
      s += buf;
    }
  return s;
}

// In a multibyte string STRING_CHAR_ADVANCE moves p past a whole character; in a unibyte string
// each byte is one character.
std::vector<int>
string_chars (lisp_value s)
{
  std::vector<int> out;
  const unsigned char *p = SDATA (s), *end = p + SBYTES (s);
  while (p < end)
    out.push_back (STRING_MULTIBYTE (s) ? STRING_CHAR_ADVANCE (&p) : *p++);
  return out;
}

// The full mapping of C: the special (multi-character) one when there is
// one, else the simple one, else C itself.
std::string
mapping (int c, const char *simple, const char *special)
{
  lisp_value sp = uniprop_table (intern (special));
  lisp_value v = get_unicode_property (sp, c);
  if (STRINGP (v))
    return hexes (string_chars (v));
  lisp_value s = get_unicode_property (uniprop_table (intern (simple)), c);
  // A simple mapping that is not a character, such as nil, means that C maps to itself.
  return hexes ({ CHARACTERP (s) ? int (XFIXNUM (s)) : c });
}

}   // namespace

TEST (UnicodeTables, AgreeWithPythonForEveryCodePoint)
{
  unicode_oracle o = read_unicode_oracle ();
  ASSERT_TRUE (o.ran);
  const std::map<int, unicode_oracle_row> &oracle = o.rows;
  // Missing rows are read as unassigned below, so a short oracle would otherwise show up as a
  // flood of false mismatches.
  ASSERT_GT (oracle.size (), 100000u);
  auto is_newer = [&] (int c) { return o.is_newer (c); };

  lisp_value gc = uniprop_table (intern ("general-category"));
  ASSERT_TRUE (CHAR_TABLE_P (gc));
  int mismatches = 0, skipped = 0;
  for (int c = 0; c <= MAX_UNICODE_CHAR; c++)
    {
      auto it = oracle.find (c);
      char self[16];
      snprintf (self, sizeof self, "%X", c);
      // A code point without a row is expected to be Cn and to map to itself in all three cases.
      expected e = it != oracle.end () ? it->second : expected { "Cn", self, self, self };
      std::string cat = SSDATA (SYMBOL_NAME (get_unicode_property (gc, c)));
      expected got { cat, mapping (c, "uppercase", "special-uppercase"),
                     mapping (c, "lowercase", "special-lowercase"),
                     mapping (c, "titlecase", "special-titlecase") };
      // Only a character that the oracle lacks and the Lisp table has is excused. The continue
      // also passes over the integer table and predicate checks for it.
      if (e.cat == "Cn" && got.cat != "Cn" && is_newer (c))
        {
          skipped++;   // assigned after python's Unicode version
          continue;
        }
      if (got.cat != e.cat || got.upper != e.upper || got.lower != e.lower
          || got.title != e.title)
        {
          // Every mismatch is counted but only the first ten are printed. The checks below still
          // run, so one code point can count twice.
          if (++mismatches <= 10)
            ADD_FAILURE () << std::hex << "U+" << c << ": expected " << e.cat << " "
                           << e.upper << " " << e.lower << " " << e.title << ", got "
                           << got.cat << " " << got.upper << " " << got.lower << " "
                           << got.title;
        }
      // The integer category table and the predicates agree with the symbols.
      lisp_value n = CHAR_TABLE_REF (Vunicode_category_table, c);
      // Indexed by the integer stored in the table, from 1 for Lu to 30 for Cn. The empty name at
      // 0 equals no category, so a stored 0 is reported as a mismatch.
      static const char *names[] = { "", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me",
                                     "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe", "Pi", "Pf",
                                     "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc",
                                     "Cf", "Cs", "Co", "Cn" };
      // FIXNUMP comes first because XFIXNUM is meaningful only for a fixnum. The predicates are
      // compared only once the integer agrees with the symbol.
      if (!FIXNUMP (n) || got.cat != names[XFIXNUM (n)])
        {
          if (++mismatches <= 10)
            ADD_FAILURE () << std::hex << "U+" << c << ": unicode-category-table";
        }
      else if (blankp (c) != (got.cat == "Zs")
               || alphabeticp (c) != (got.cat[0] == 'L' || got.cat[0] == 'M' || got.cat == "Nl"))
        {
          if (++mismatches <= 10)
            ADD_FAILURE () << std::hex << "U+" << c << ": predicates";
        }
    }
  EXPECT_EQ (0, mismatches);
  // Bounds the excuse for newer characters, so that it cannot hide a large disagreement.
  EXPECT_LT (skipped, 10000);
}
