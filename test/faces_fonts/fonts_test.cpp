// Font internals that Lisp cannot reach: wildcard patterns of fontset
// names, style values found for numbers, and clearing a property of a
// face's font.

#include <gtest/gtest.h>

#include <string>

#include "faces_fonts/font.h"
#include "faces_fonts/fontset.h"
#include "lisp_test.h"

namespace {

lisp_value
str (const std::string &s)
{
  return make_string (s.data (), ptrdiff_t (s.size ()));
}

TEST (FontsetPatternTest, WildcardsBecomeRegexps)
{
  struct row
  {
    std::string pattern, regexp;
  };
  const std::string thirteen = "-*-*-*-*-*-*-*-*-*-*-*-*-x";   // 13 dashes
  const std::string fourteen = "-*-*-*-*-*-*-*-*-*-*-*-*-x-y"; // 14 dashes
  auto widen = [] (const std::string &pattern, const std::string &star) {
    std::string out = "^";
    for (char c : pattern)
      out += c == '*' ? star : std::string (1, c);
    return out + "$";
  };
  const row rows[] = {
    { "a.b*", "^a\\.b.*$" },
    { "fontset-?", "^fontset-.$" },
    { "[x]+$^\\*", "^\\[x]\\+\\$\\^\\\\.*$" },
    { thirteen, widen (thirteen, ".*") },
    { fourteen, widen (fourteen, "[^-]*") },
  };
  for (const row &r : rows)
    {
      lisp_value regexp = fontset_pattern_regexp (str (r.pattern));
      ASSERT_TRUE (STRINGP (regexp)) << r.pattern;
      EXPECT_EQ (bytes_of (regexp), r.regexp) << r.pattern;
      // The same pattern again comes from the cache, equal.
      EXPECT_EQ (bytes_of (fontset_pattern_regexp (str (r.pattern))), r.regexp);
    }
  EXPECT_TRUE (NILP (fontset_pattern_regexp (str ("fontset-default"))));
}

TEST (FontStyleTest, NumbersFindTheNearestRowWhenExtending)
{
  struct row
  {
    int prop, number, numeric;   // numeric -1: no row
    bool extend;
  };
  const row rows[] = {
    { FONT_WEIGHT_INDEX, 190, 180, true },    // a tie goes to the lower row
    { FONT_WEIGHT_INDEX, 191, 200, true },
    { FONT_WEIGHT_INDEX, 300, 250, true },    // past the last row
    { FONT_WEIGHT_INDEX, 200, 200, false },   // an exact row needs no extending
    { FONT_WEIGHT_INDEX, 190, -1, false },
    { FONT_WEIGHT_INDEX, 300, -1, false },
    { FONT_SLANT_INDEX, 5, 0, true },
    { FONT_WIDTH_INDEX, 20, 50, true },       // before the first row
  };
  for (const row &r : rows)
    {
      int value = font_style_to_value (r.prop, make_fixnum (r.number), r.extend);
      if (r.numeric < 0)
        EXPECT_EQ (value, -1) << r.number;
      else
        {
          ASSERT_GE (value, 0) << r.number;
          EXPECT_EQ (value >> 8, r.numeric) << r.number;
          // The row index points at a row of that value, name index 0.
          lisp_value table = AREF (font_style_table, r.prop - FONT_WEIGHT_INDEX);
          lisp_value row = AREF (table, (value >> 4) & 0xF);
          EXPECT_EQ (XFIXNUM (AREF (row, 0)), r.numeric);
          EXPECT_EQ (value & 0xF, 0);
        }
    }
}

TEST (FontClearPropTest, ClearingTheFamilyDropsWhatDependsOnIt)
{
  lisp_value args[] = {
    intern (":foundry"), str ("misc"), intern (":family"), str ("fixed"),
    intern (":weight"), intern ("bold"), intern (":slant"), intern ("italic"),
    intern (":width"), intern ("condensed"), intern (":adstyle"), str ("sans"),
    intern (":registry"), str ("iso8859-1"), intern (":size"), make_fixnum (13),
    intern (":dpi"), make_fixnum (75), intern (":spacing"), make_fixnum (100),
    intern (":avgwidth"), make_fixnum (60),
  };
  lisp_value font = Ffont_spec (std::size (args), args);
  lisp_value attrs[20];
  for (lisp_value &a : attrs)
    a = Qnil;
  attrs[lface_font_slot] = font;
  lisp_value saved[FONT_SPEC_MAX];
  for (int i = 0; i < FONT_SPEC_MAX; i++)
    saved[i] = AREF (font, i);

  font_clear_prop (attrs, FONT_FAMILY_INDEX);

  lisp_value cleared = attrs[lface_font_slot];
  ASSERT_TRUE (FONT_SPEC_P (cleared));
  EXPECT_FALSE (EQ (cleared, font));
  for (int i : { FONT_FAMILY_INDEX, FONT_FOUNDRY_INDEX, FONT_WIDTH_INDEX, FONT_ADSTYLE_INDEX,
                 FONT_REGISTRY_INDEX, FONT_SIZE_INDEX, FONT_DPI_INDEX, FONT_SPACING_INDEX,
                 FONT_AVGWIDTH_INDEX })
    EXPECT_TRUE (NILP (AREF (cleared, i))) << i;
  EXPECT_TRUE (EQ (AREF (cleared, FONT_WEIGHT_INDEX), saved[FONT_WEIGHT_INDEX]));
  EXPECT_TRUE (EQ (AREF (cleared, FONT_SLANT_INDEX), saved[FONT_SLANT_INDEX]));
  // The vector the face held before is untouched.
  for (int i = 0; i < FONT_SPEC_MAX; i++)
    EXPECT_TRUE (EQ (AREF (font, i), saved[i])) << i;

  // Clearing the size keeps the family and drops dpi, spacing and width.
  attrs[lface_font_slot] = font;
  font_clear_prop (attrs, FONT_SIZE_INDEX);
  cleared = attrs[lface_font_slot];
  EXPECT_TRUE (EQ (AREF (cleared, FONT_FAMILY_INDEX), saved[FONT_FAMILY_INDEX]));
  for (int i : { FONT_SIZE_INDEX, FONT_DPI_INDEX, FONT_SPACING_INDEX, FONT_AVGWIDTH_INDEX })
    EXPECT_TRUE (NILP (AREF (cleared, i))) << i;
  EXPECT_TRUE (EQ (AREF (font, FONT_SIZE_INDEX), saved[FONT_SIZE_INDEX]));

  // An unset property other than those four leaves the face's font alone.
  lisp_value bare = font_make_spec ();
  attrs[lface_font_slot] = bare;
  font_clear_prop (attrs, FONT_WEIGHT_INDEX);
  EXPECT_TRUE (EQ (attrs[lface_font_slot], bare));
}

} // namespace
