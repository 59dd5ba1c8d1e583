// Shaping runs with HarfBuzz through the fontconfig driver, judged by
// HarfBuzz's own hb-shape on the same font file; variation glyphs from a
// font's cmap format-14 subtable; the OpenType layout a font reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "command_output.h"
#include "faces_fonts/uvs_table.h"
#include "gui_terminal.h"
#include "lisp_library/fns.h"

namespace {

using FontShapeTest = GuiTerminalTest;

const char *const dejavu_sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool
hb_shape_missing ()
{
  int status;
  return command_line ("hb-shape --version 2>/dev/null", &status).empty () || status != 0
         || access (dejavu_sans, R_OK) != 0;
}

// DejaVu Sans opened at 12 pixels on F.
lisp_value
dejavu_sans_12 (lisp_value frame)
{
  lisp_value entity = Ffind_font (eval_string ("(font-spec :family \"DejaVu Sans\" :weight 'normal"
                                               " :slant 'normal :width 'normal)"),
                                  frame);
  return NILP (entity) ? Qnil : Fopen_font (entity, make_fixnum (12), frame);
}

using glyph_ids = std::vector<std::pair<long, long>>;  // (glyph, cluster)

// What hb-shape makes of TEXT: "[82=0|5044=1]" read as pairs.
glyph_ids
hb_shape (const std::string &text)
{
  std::string out = command_line (std::string ("hb-shape --no-positions --no-glyph-names --font-size=12 ")
                                  + dejavu_sans + " '" + text + "'");
  glyph_ids ids;
  std::istringstream in (out.substr (out.find ('[') + 1));
  long glyph, cluster;
  char sep;
  while (in >> glyph >> sep >> cluster)
    {
      ids.emplace_back (glyph, cluster);
      if (!(in >> sep) || sep != '|')
        break;
    }
  return ids;
}

lisp_value
shape (lisp_value font, const std::string &text)
{
  lisp_value s = build_string (text.c_str ());
  lisp_value gstring = Fcomposition_get_gstring (make_fixnum (0), Flength (s), font, s);
  return Ffont_shape_gstring (gstring, Qnil);
}

// The glyphs of GSTRING as (code, from), its clusters in the order of
// their characters, or the other way round for a right-to-left run.
glyph_ids
glyphs_of (lisp_value gstring, bool visual_rtl)
{
  std::vector<glyph_ids> clusters;
  for (ptrdiff_t i = 2; i < ASIZE (gstring) && !NILP (AREF (gstring, i)); i++)
    {
      lisp_value g = AREF (gstring, i);
      long from = long (XFIXNUM (AREF (g, 0)));
      if (clusters.empty () || clusters.back ().front ().second != from)
        clusters.emplace_back ();
      clusters.back ().emplace_back (long (XFIXNUM (AREF (g, 3))), from);
    }
  if (visual_rtl)
    std::reverse (clusters.begin (), clusters.end ());
  glyph_ids ids;
  for (auto &c : clusters)
    ids.insert (ids.end (), c.begin (), c.end ());
  return ids;
}

std::string
str (lisp_value v)
{
  return bytes_of (Fprin1_to_string (v, Qnil, Qnil));
}

TEST_F (FontShapeTest, GlyphsAndClustersAreHarfBuzzs)
{
  if (hb_shape_missing ())
    GTEST_SKIP () << "hb-shape or DejaVu Sans is missing";
  lisp_value font = dejavu_sans_12 (frame);
  ASSERT_TRUE (FONT_OBJECT_P (font));
  ASSERT_EQ (bytes_of (AREF (font, FONT_FILE_INDEX)), dejavu_sans);
  struct
  {
    const char *text;
    bool rtl;
  } cases[] = {
    { "office", false },                                      // a ligature
    { "q\xcc\x81", false },                                   // a mark HarfBuzz does not compose
    { "e\xcc\x81", false },                                   // one it does
    { "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", true },             // Arabic, a lam-alef
    { "a\xe2\x80\x8d" "b", false },                           // a zero width joiner
    { "\xf0\x9f\x98\x80x", false },                           // above U+FFFF
  };
  for (const auto &c : cases)
    {
      lisp_value gstring = shape (font, c.text);
      ASSERT_TRUE (VECTORP (gstring)) << c.text;
      EXPECT_EQ (glyphs_of (gstring, c.rtl), hb_shape (c.text)) << c.text;
    }
}

TEST_F (FontShapeTest, AClusterSharesItsRangeAndMarksAreOffset)
{
  if (hb_shape_missing ())
    GTEST_SKIP () << "hb-shape or DejaVu Sans is missing";
  lisp_value font = dejavu_sans_12 (frame);
  ASSERT_TRUE (FONT_OBJECT_P (font));
  lisp_value g = shape (font, "q\xcc\x81");
  ASSERT_TRUE (VECTORP (g));
  EXPECT_TRUE (ASIZE (g) == 4 || NILP (AREF (g, 4)));
  lisp_value q = AREF (g, 2), acute = AREF (g, 3);
  auto head = [this] (lisp_value glyph) {
    return str (list4 (AREF (glyph, 0), AREF (glyph, 1), AREF (glyph, 2), AREF (glyph, 3)));
  };
  EXPECT_EQ (head (q), "(0 1 113 84)");
  EXPECT_EQ (head (acute), "(0 1 769 690)");
  // The mark takes no advance of its own and sits over the q.
  lisp_value adjustment = AREF (acute, 9);
  ASSERT_TRUE (VECTORP (adjustment));
  EXPECT_LT (XFIXNUM (AREF (adjustment, 0)), 0);
  EXPECT_EQ (XFIXNUM (AREF (adjustment, 2)), 0);
  EXPECT_TRUE (NILP (AREF (q, 9)));

  // Clusters go by characters: the Arabic run's lam and alef share one.
  lisp_value arabic = shape (font, "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85");
  ASSERT_TRUE (VECTORP (arabic));
  std::vector<std::string> ranges;
  for (ptrdiff_t i = 2; i < ASIZE (arabic) && !NILP (AREF (arabic, i)); i++)
    ranges.push_back (str (AREF (AREF (arabic, i), 0)) + "-" + str (AREF (AREF (arabic, i), 1)));
  EXPECT_EQ (ranges, (std::vector<std::string>{ "0-0", "1-2", "3-3" }));

  // The answer is cached: the same run gives the same glyph string.
  EXPECT_TRUE (EQ (shape (font, "q\xcc\x81"), g));
  EXPECT_TRUE (FIXNUMP (AREF (g, 1)));
}

TEST_F (FontShapeTest, RunsTheFontCannotTakeAnswerNil)
{
  if (hb_shape_missing ())
    GTEST_SKIP () << "hb-shape or DejaVu Sans is missing";
  lisp_value font = dejavu_sans_12 (frame);
  ASSERT_TRUE (FONT_OBJECT_P (font));
  // A character the font lacks, anywhere in the run.
  EXPECT_TRUE (NILP (shape (font, "a\xe4\xb8\xad" "b")));
  // No characters at all.
  lisp_value header = Fvector (2, std::array<lisp_value, 2>{ font, make_fixnum ('a') }.data ());
  lisp_value empty = Fvector (4, std::array<lisp_value, 4>{ header, Qnil, Qnil, Qnil }.data ());
  EXPECT_TRUE (NILP (Ffont_shape_gstring (empty, Qnil)));
  // Not a glyph string; a glyph string whose font is no font object.
  EXPECT_EQ (str (eval_string ("(condition-case e (font-shape-gstring 3 nil) (error (cdr e)))")),
            "(\"Invalid glyph-string: \" 3)");
  EXPECT_EQ (str (eval_string ("(condition-case e (font-shape-gstring [[nil 97] nil [0 0 97 97 1 0 1 1 0 nil]]"
                               " nil) (error e))")),
            "(wrong-type-argument font-object nil)");
}

TEST_F (FontShapeTest, AGlyphStringTooSmallIsEnlarged)
{
  if (hb_shape_missing ())
    GTEST_SKIP () << "hb-shape or DejaVu Sans is missing";
  lisp_value font = dejavu_sans_12 (frame);
  ASSERT_TRUE (FONT_OBJECT_P (font));
  // U+06C0 decomposes into two glyphs: one slot is not enough.
  const char *text = "\xdb\x80";
  lisp_value gstring = shape (font, text);
  ASSERT_TRUE (VECTORP (gstring));
  EXPECT_EQ (glyphs_of (gstring, true), hb_shape (text));
  EXPECT_EQ (glyphs_of (gstring, true).size (), 2u);
}

TEST_F (FontShapeTest, LayoutTablesAnswerFontQueriesAndMatching)
{
  if (hb_shape_missing ())
    GTEST_SKIP () << "hb-shape or DejaVu Sans is missing";
  lisp_value font = dejavu_sans_12 (frame);
  ASSERT_TRUE (FONT_OBJECT_P (font));
  lisp_value otf = Ffont_get (font, intern (":otf"));
  ASSERT_TRUE (CONSP (otf));
  lisp_value arab = Fassq (intern ("arab"), XCAR (otf));
  ASSERT_TRUE (CONSP (arab));
  lisp_value features = Fcdr (Fassq (Qnil, XCDR (arab)));
  for (const char *f : { "init", "medi", "fina" })
    EXPECT_FALSE (NILP (Fmemq (intern (f), features))) << f;
  EXPECT_FALSE (NILP (Fassq (intern ("latn"), XCDR (otf))));
  EXPECT_EQ (str (Fcar (Faref (Fquery_font (font), make_fixnum (8)))), "opentype");
  struct
  {
    const char *spec;
    bool match;
  } cases[] = {
    { "(font-spec :otf '(arab nil (init fina)))", true },
    { "(font-spec :otf '(arab nil (init nil zzzz)))", true },
    { "(font-spec :otf '(arab nil (zzzz)))", false },
    { "(font-spec :otf '(arab nil nil (zzzz)))", false },
    { "(font-spec :otf '(zzzz nil (init)))", false },
  };
  for (const auto &c : cases)
    EXPECT_EQ (!NILP (Ffont_match_p (eval_string (c.spec), font)), c.match) << c.spec;
}

TEST_F (FontShapeTest, AFontWithoutVariationSequencesHasNoVariationGlyphs)
{
  lisp_value entity = Ffind_font (eval_string ("(font-spec :family \"DejaVu Sans Mono\")"), frame);
  if (NILP (entity))
    GTEST_SKIP () << "DejaVu Sans Mono is missing";
  lisp_value font = Fopen_font (entity, make_fixnum (12), frame);
  EXPECT_TRUE (NILP (Ffont_variation_glyphs (font, make_fixnum ('0'))));
}

// ---- What the font layer makes of a driver's answers ----

// A driver that answers shaping as told: nil (too few slots) always, or
// three glyphs with the FROM and TO given.
int scripted_calls;
std::vector<std::pair<int, int>> scripted_ranges;
std::vector<ptrdiff_t> scripted_sizes;

lisp_value
scripted_shape (lisp_value gstring, lisp_value)
{
  scripted_calls++;
  scripted_sizes.push_back (ASIZE (gstring));
  if (scripted_ranges.empty ())
    return Qnil;
  for (size_t i = 0; i < scripted_ranges.size (); i++)
    {
      lisp_value glyph = make_vector (LGLYPH_SIZE, make_fixnum (0));
      ASET (glyph, LGLYPH_FROM, make_fixnum (scripted_ranges[i].first));
      ASET (glyph, LGLYPH_TO, make_fixnum (scripted_ranges[i].second));
      ASET (glyph, LGLYPH_WIDTH, make_fixnum (7));
      ASET (glyph, LGLYPH_ADJUSTMENT, Qnil);
      ASET (gstring, LGSTRING_GLYPH_BASE + ptrdiff_t (i), glyph);
    }
  return make_fixnum (ptrdiff_t (scripted_ranges.size ()));
}

int
scripted_variations (font_object *, int, unsigned variations[256])
{
  for (int i = 0; i < 256; i++)
    variations[i] = 0;
  variations[0] = 5;
  variations[255] = 9;
  return 2;
}

TEST_F (FontShapeTest, DriverAnswersAreCheckedEnlargedAndListed)
{
  static font_driver scripted = {};
  scripted.type = intern ("scripted");
  scripted.shape = scripted_shape;
  scripted.get_variation_glyphs = scripted_variations;
  lisp_value font = font_build_object (0, scripted.type, font_make_entity (), 12);
  XFONT_OBJECT (font)->data.driver = &scripted;
  auto gstring = [&] (const char *text) {
    // Four characters, so four glyph slots; a header of its own each time.
    lisp_value header = Fvector (5, std::array<lisp_value, 5>{ font, make_fixnum (text[0]), make_fixnum (text[1]),
                                                               make_fixnum (text[2]), make_fixnum (text[3]) }
                                     .data ());
    lisp_value g = make_vector (6, Qnil);
    ASET (g, 0, header);
    for (int i = 0; i < 4; i++)
      {
        lisp_value glyph = make_vector (LGLYPH_SIZE, Qnil);
        ASET (glyph, LGLYPH_CHAR, make_fixnum (text[i]));
        ASET (g, 2 + i, glyph);
      }
    return g;
  };

  // Never enough room: three tries, each with a larger vector, then nil.
  scripted_calls = 0, scripted_ranges.clear (), scripted_sizes.clear ();
  EXPECT_TRUE (NILP (Ffont_shape_gstring (gstring ("abcd"), Qnil)));
  EXPECT_EQ (scripted_calls, 3);
  EXPECT_EQ (scripted_sizes, (std::vector<ptrdiff_t>{ 6, 10, 18 }));

  // The second glyph shares the first one's FROM but not its TO.
  scripted_ranges = { { 0, 0 }, { 0, 1 }, { 2, 2 } };
  EXPECT_TRUE (NILP (Ffont_shape_gstring (gstring ("abce"), Qnil)));
  // A first glyph not at the first character; a gap between clusters.
  scripted_ranges = { { 1, 1 }, { 2, 2 }, { 3, 3 } };
  EXPECT_TRUE (NILP (Ffont_shape_gstring (gstring ("abcf"), Qnil)));
  scripted_ranges = { { 0, 0 }, { 2, 3 }, { 2, 3 } };
  EXPECT_TRUE (NILP (Ffont_shape_gstring (gstring ("abcg"), Qnil)));

  // Sound clusters: three glyphs of four slots, the fourth emptied, the
  // answer cached with an id.
  scripted_ranges = { { 0, 0 }, { 1, 3 }, { 1, 3 } };
  lisp_value shaped = Ffont_shape_gstring (gstring ("abch"), Qnil);
  ASSERT_TRUE (VECTORP (shaped));
  EXPECT_TRUE (FIXNUMP (AREF (shaped, LGSTRING_ID)));
  EXPECT_EQ (ASIZE (shaped), 5);
  EXPECT_EQ (str (AREF (AREF (shaped, 3), 0)), "1");

  // Variation glyphs come highest selector first.
  EXPECT_EQ (str (Ffont_variation_glyphs (font, make_fixnum (0x845B))), "((917999 . 9) (65024 . 5))");
  EXPECT_EQ (str (eval_string ("(condition-case e (font-variation-glyphs 1 ?a) (error e))")),
            "(wrong-type-argument font-object 1)");
}

// ---- The cmap format-14 subtable ----

struct uvs_builder
{
  std::string bytes;
  void u8 (unsigned v) { bytes += char (v & 0xFF); }
  void u16 (unsigned v) { u8 (v >> 8), u8 (v); }
  void u24 (unsigned v) { u8 (v >> 16), u16 (v); }
  void u32 (unsigned v) { u16 (v >> 16), u16 (v); }
};

// A cmap whose only subtable is a format-14 one: U+E0100 maps U+845B to
// 1481 and keeps U+4E00-U+4E02 as they are; U+E0101 maps U+845B to 7652;
// U+E01EF maps U+845B to 9.
std::string
sample_cmap (unsigned selectors_claimed = 3)
{
  uvs_builder t;
  t.u16 (0), t.u16 (1);                      // version, one encoding record
  t.u16 (0), t.u16 (5), t.u32 (12);          // Unicode variation sequences
  size_t start = t.bytes.size ();
  t.u16 (14), t.u32 (0), t.u32 (selectors_claimed);
  const unsigned records = 10 + 3 * 11;
  const unsigned d0 = records, n0 = d0 + 4 + 4, n1 = n0 + 4 + 5, n2 = n1 + 4 + 5, end = n2 + 4 + 5;
  t.u24 (0xE0100), t.u32 (d0), t.u32 (n0);
  t.u24 (0xE0101), t.u32 (0), t.u32 (n1);
  t.u24 (0xE01EF), t.u32 (0), t.u32 (n2);
  t.u32 (1), t.u24 (0x4E00), t.u8 (2);
  t.u32 (1), t.u24 (0x845B), t.u16 (1481);
  t.u32 (1), t.u24 (0x845B), t.u16 (7652);
  t.u32 (1), t.u24 (0x845B), t.u16 (9);
  std::string &b = t.bytes;
  for (int i = 0; i < 4; i++)
    b[start + 2 + size_t (i)] = char ((end >> (24 - 8 * i)) & 0xFF);
  return b;
}

TEST (UvsTable, SelectorsMapCharactersToGlyphsDefaultsOrNothing)
{
  std::string cmap = sample_cmap ();
  std::string_view table = uvs_subtable_of_cmap (cmap);
  ASSERT_FALSE (table.empty ());
  unsigned found[256];
  uvs_lookup_all (table, 0x845B, found);
  EXPECT_EQ (found[16], 1481u);
  EXPECT_EQ (found[17], 7652u);
  EXPECT_EQ (found[255], 9u);
  EXPECT_EQ (found[0], UVS_NO_VARIATION);
  EXPECT_EQ (found[18], UVS_NO_VARIATION);
  uvs_lookup_all (table, 0x4E02, found);
  EXPECT_EQ (found[16], UVS_DEFAULT_GLYPH);
  EXPECT_EQ (found[17], UVS_NO_VARIATION);
  uvs_lookup_all (table, 0x4E03, found);
  EXPECT_EQ (found[16], UVS_NO_VARIATION);
}

TEST (UvsTable, MalformedSubtablesAreRefused)
{
  std::string cmap = sample_cmap ();
  // More selector records than the length has room for.
  EXPECT_TRUE (uvs_subtable_of_cmap (sample_cmap (1000)).empty ());
  // Cut short: the length runs past the table.
  EXPECT_TRUE (uvs_subtable_of_cmap (std::string_view (cmap).substr (0, cmap.size () - 1)).empty ());
  // A count past the end of its table.
  std::string bad = cmap;
  bad[bad.size () - 9 + 3] = char (0x7F);
  EXPECT_TRUE (uvs_subtable_of_cmap (bad).empty ());
  // Encoding records claimed but absent.
  EXPECT_TRUE (uvs_subtable_of_cmap (std::string ("\0\0\0\x09", 4)).empty ());
  EXPECT_TRUE (uvs_subtable_of_cmap ("").empty ());
  unsigned found[256];
  uvs_lookup_all ({}, 0x845B, found);
  EXPECT_EQ (found[16], UVS_NO_VARIATION);
}

} // namespace
