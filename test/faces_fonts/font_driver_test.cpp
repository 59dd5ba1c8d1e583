// The fontconfig and FreeType font driver on a window-system frame F with
// no display behind it: listing and families judged by fc-list, names and
// files by fc-match, metrics by FreeType read here directly; the display
// caches, driver lists, scoring and the font log.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "gui_terminal.h"
#include "lisp_library/fns.h"

namespace {

using FontDriverTest = GuiTerminalTest;

// The oracles are fontconfig's command-line tools and the DejaVu fonts.
bool
fd_oracles_missing ()
{
  // An empty answer means the family is not installed; a status other than 0 means the command
  // itself failed, as when the shell cannot find fc-list. The status is tested to the right of ||,
  // so it is read only after the call that is given its address.
  int status;
  return command_line ("fc-list 'DejaVu Sans Mono' family 2>/dev/null", &status).empty () || status != 0;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would run on. The do/while makes it one statement
// that takes a semicolon.
#define FD_NEED_ORACLES()                                                      \
  do                                                                           \
    if (fd_oracles_missing ())                                                 \
      GTEST_SKIP () << "fc-list or the DejaVu fonts are missing";              \
  while (0)

// Splits TEXT at newlines and drops them. A final newline adds no empty entry, so "a\nb\n" gives
// two lines, and empty text gives none; an empty line in the middle is kept.
std::vector<std::string>
fd_lines (const std::string &text)
{
  std::vector<std::string> out;
  std::istringstream in (text);
  for (std::string line; std::getline (in, line);)
    out.push_back (line);
  return out;
}

// What FreeType itself says of FILE at 12 pixels.
struct fd_ft_metrics
{
  // Whole pixels throughout. Both descents count downwards from the baseline as positive numbers,
  // and both bearings are measured from the glyph's origin, the right one to the far edge of the
  // ink.
  int ascent, descent, max_width, space_width, average_width;
  unsigned glyph_a;
  int a_width, a_lbearing, a_rbearing, a_ascent, a_descent;
};

// FreeType gives these sizes in 64ths of a pixel, so each is shifted right by 6, which rounds
// down: 480 is 7.5 pixels and gives 7. If the library does not start or the file does not open,
// all fields stay zero.
fd_ft_metrics
fd_freetype (const std::string &file)
{
  fd_ft_metrics m = {};
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType (&lib) != 0)
    return m;
  if (FT_New_Face (lib, file.c_str (), 0, &face) == 0)
    {
      // A width of 0 means the same as the height, so the em is 12 pixels both ways. The tests
      // must open their fonts at 12 pixels too, or the numbers cannot be compared.
      FT_Set_Pixel_Sizes (face, 0, 12);
      m.ascent = int (face->size->metrics.ascender >> 6);
      // The shift comes before the sign change, so a fraction rounds away from the baseline: -151
      // becomes -3 and the descent 3, where negating first would give 2.
      m.descent = int (-(face->size->metrics.descender >> 6));
      m.max_width = int (face->size->metrics.max_advance >> 6);
      // A face has a single glyph slot that each load overwrites, so the space's advance has to be
      // read before 'a' is loaded below.
      FT_Load_Char (face, ' ', FT_LOAD_DEFAULT);
      m.space_width = int (face->glyph->advance.x >> 6);
      auto *os2 = static_cast<TT_OS2 *> (FT_Get_Sfnt_Table (face, FT_SFNT_OS2));
      // The OS/2 average is in font units, and x_scale turns those into 64ths of a pixel. With
      // 2048 units to the em at 12 pixels the factor is 0.375, so an average of 1024 becomes 384,
      // which is 6 pixels.
      m.average_width = int (FT_MulFix (os2->xAvgCharWidth, face->size->metrics.x_scale) >> 6);
      m.glyph_a = FT_Get_Char_Index (face, 'a');
      FT_Load_Glyph (face, m.glyph_a, FT_LOAD_DEFAULT);
      const FT_Glyph_Metrics &g = face->glyph->metrics;
      m.a_width = int (face->glyph->advance.x >> 6);
      m.a_lbearing = int (g.horiBearingX >> 6);
      // The sum is taken before rounding. A bearing of 48 and a width of 416 make 464, which is 7
      // pixels; rounded apart they would give 0 and 6.
      m.a_rbearing = int ((g.horiBearingX + g.width) >> 6);
      m.a_ascent = int (g.horiBearingY >> 6);
      m.a_descent = int ((g.height - g.horiBearingY) >> 6);
      FT_Done_Face (face);
    }
  FT_Done_FreeType (lib);
  return m;
}

// The printed form of V, so symbols, numbers and whole lists can be compared as text. Strings keep
// their quotes here; where the bare characters are wanted the tests use bytes_of instead.
std::string
fd_str (lisp_value v)
{
  return bytes_of (Fprin1_to_string (v, Qnil, Qnil));
}

lisp_value
fd_call (const char *form)
{
  return eval_string (form);
}

TEST_F (FontDriverTest, FamiliesAndEntitiesAreWhatFontconfigLists)
{
  FD_NEED_ORACLES ();
  std::set<std::string> expected;
  // One line may hold several names of a family separated by commas, so "A,B" counts as two. Sets
  // are compared because fc-list repeats a family for its styles, and because order does not
  // matter.
  for (const std::string &line : fd_lines (command_output ("fc-list : family")))
    {
      std::istringstream names (line);
      for (std::string name; std::getline (names, name, ',');)
        expected.insert (name);
    }
  std::set<std::string> got;
  for (lisp_value tail = Ffont_family_list (frame); CONSP (tail); tail = XCDR (tail))
    got.insert (bytes_of (XCAR (tail)));
  EXPECT_EQ (got, expected);

  lisp_value entities = Flist_fonts (fd_call ("(font-spec :family \"DejaVu Sans Mono\")"), frame, Qnil, Qnil);
  ASSERT_EQ (list_length (entities), 4);
  std::set<std::string> styles, files;
  for (lisp_value tail = entities; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value e = XCAR (tail);
      EXPECT_EQ (fd_str (AREF (e, FONT_TYPE_INDEX)), "fontconfig");
      EXPECT_EQ (fd_str (AREF (e, FONT_FOUNDRY_INDEX)), "PfEd");
      EXPECT_EQ (fd_str (AREF (e, FONT_REGISTRY_INDEX)), "iso10646-1");
      EXPECT_EQ (fd_str (AREF (e, FONT_SIZE_INDEX)), "0");
      // 100 is fontconfig's value for monospaced fonts; the full font names show it as "m".
      EXPECT_EQ (fd_str (AREF (e, FONT_SPACING_INDEX)), "100");
      styles.insert (fd_str (Ffont_get (e, QCweight)) + " " + fd_str (Ffont_get (e, QCslant)));
      files.insert (bytes_of (Ffont_get (e, intern (":file"))));
    }
  // Together with the length of 4 asserted above, four different styles in the set prove that no
  // style is listed twice.
  EXPECT_EQ (styles, (std::set<std::string>{ "regular normal", "bold normal", "regular oblique",
                                             "bold oblique" }));
  std::set<std::string> fc_files;
  // fc-list ends each path with a colon, which is cut off here along with what follows. Searching
  // from the end leaves a colon inside the path alone.
  for (const std::string &line : fd_lines (command_output ("fc-list 'DejaVu Sans Mono' file")))
    fc_files.insert (line.substr (0, line.rfind (':')));
  EXPECT_EQ (files, fc_files);

  // The normal slants come first.
  lisp_value described = Fx_family_fonts (build_string ("DejaVu Sans Mono"), frame);
  ASSERT_EQ (list_length (described), 4);
  std::vector<std::string> slants;
  for (lisp_value tail = described; CONSP (tail); tail = XCDR (tail))
    slants.push_back (fd_str (AREF (XCAR (tail), 4)));
  EXPECT_EQ (slants, (std::vector<std::string>{ "normal", "normal", "oblique", "oblique" }));
}

TEST_F (FontDriverTest, FontInfoGivesTheNamesFileAndFreeTypeMetrics)
{
  FD_NEED_ORACLES ();
  // The file is found by fontconfig's own matching and measured by FreeType, so neither the path
  // nor the sizes expected below come from the code under test.
  std::string file = command_line ("fc-match -f '%{file}' 'DejaVu Sans Mono:bold'");
  fd_ft_metrics m = fd_freetype (file);
  lisp_value info = Ffont_info (build_string ("DejaVu Sans Mono-12:bold"), frame);
  // The first 13 elements as printed: two names, the pixel size, the height, three zeros, the
  // greatest width, ascent, descent, the widths of a space and of an average character, and the
  // file. The height is ascent plus descent, so 12 and 3 would give 15.
  std::string want = "[\"-PfEd-DejaVu Sans Mono-bold-normal-normal-*-12-*-*-*-m-0-iso10646-1\" "
                     "\"DejaVu Sans Mono:pixelsize=12:foundry=PfEd:weight=bold:slant=normal:"
                     "width=normal:spacing=100:scalable=true\" 12 "
                     + std::to_string (m.ascent + m.descent) + " 0 0 0 " + std::to_string (m.max_width)
                     + " " + std::to_string (m.ascent) + " " + std::to_string (m.descent) + " "
                     + std::to_string (m.space_width) + " " + std::to_string (m.average_width) + " \""
                     + file + "\"]";
  // The capability, last, is the OpenType layout HarfBuzz reads.
  lisp_value capability = Faref (info, make_fixnum (13));
  // Only the head of the capability is compared, and the loop below stops at 13 to leave it out.
  EXPECT_EQ (fd_str (Fcar (capability)), "opentype");
  std::string head = "[";
  for (ptrdiff_t i = 0; i < 13; i++)
    head += (i ? " " : "") + fd_str (AREF (info, i));
  EXPECT_EQ (head + "]", want);
  // The display counts the open font and keeps its least sizes.
  EXPECT_EQ (display.n_fonts, 1);
  EXPECT_EQ (display.smallest_font_height, m.ascent + m.descent);
}

TEST_F (FontDriverTest, OpenedFontsAreSharedMeasuredAndClosedOnce)
{
  FD_NEED_ORACLES ();
  lisp_value e = Qnil;
  // Picks the upright regular font from the listing, whose order is not relied on. If there is
  // none, E stays nil and the assertion after the loop ends the test.
  for (lisp_value tail = Flist_fonts (fd_call ("(font-spec :family \"DejaVu Sans Mono\")"), frame, Qnil, Qnil);
       CONSP (tail); tail = XCDR (tail))
    if (fd_str (Ffont_get (XCAR (tail), QCweight)) == "regular"
        && fd_str (Ffont_get (XCAR (tail), QCslant)) == "normal")
      e = XCAR (tail);
  ASSERT_TRUE (FONT_ENTITY_P (e));
  fd_ft_metrics m = fd_freetype (bytes_of (Ffont_get (e, intern (":file"))));

  lisp_value o = Fopen_font (e, make_fixnum (12), frame);
  ASSERT_TRUE (FONT_OBJECT_P (o));
  // The same entity at the same size must give the very same object, not an equal one.
  EXPECT_TRUE (EQ (o, Fopen_font (e, make_fixnum (12), frame)));
  // An entity without a fixed size, opened at size 0, is opened at 120 pixels. This is a second
  // open font beside O.
  EXPECT_EQ (fd_str (Faref (Fquery_font (Fopen_font (e, make_fixnum (0), frame)), make_fixnum (2))), "120");
  EXPECT_TRUE (EQ (Ffont_has_char_p (o, make_fixnum ('a'), frame), Qt));
  // The font has no glyph for U+4E2D. The same character comes second in the text below, where its
  // place in the answer is nil while the 'a' before it is still measured.
  EXPECT_TRUE (NILP (Ffont_has_char_p (o, make_fixnum (0x4e2d), frame)));
  lisp_value text = fd_call ("\"a\u4e2d\"");
  std::string glyph = "[[0 0 97 " + std::to_string (m.glyph_a) + " " + std::to_string (m.a_width) + " "
                      + std::to_string (m.a_lbearing) + " " + std::to_string (m.a_rbearing) + " "
                      + std::to_string (m.a_ascent) + " " + std::to_string (m.a_descent) + " nil] nil]";
  EXPECT_EQ (fd_str (Ffont_get_glyphs (o, make_fixnum (0), make_fixnum (2), text)), glyph);
  // Asked again, the glyph's metrics come from what the first query kept.
  EXPECT_EQ (fd_str (Ffont_get_glyphs (o, make_fixnum (0), make_fixnum (2), text)), glyph);
  font_object *fo = XFONT_OBJECT (o);
  // Two equal glyphs show how extents add up: the advances are summed, the right bearing is that
  // of the second glyph moved by the first one's advance, and the ascent is the greatest and not
  // the sum. An advance of 7 and a right bearing of 6 would give 14 and 13.
  unsigned codes[2] = { fo->data.driver->encode_char (fo, 'a'), fo->data.driver->encode_char (fo, 'a') };
  font_metrics two;
  fo->data.driver->text_extents (fo, codes, 2, &two);
  EXPECT_EQ (two.width, 2 * m.a_width);
  EXPECT_EQ (two.rbearing, m.a_width + m.a_rbearing);
  EXPECT_EQ (two.ascent, m.a_ascent);

  // Taken as a starting point because the font opened at size 0 is counted as well.
  int open = display.n_fonts;
  Fclose_font (o, frame);
  // A closed font object is known by its nil type. One close is enough although O was asked for
  // twice: the opens share the object and are not counted one by one.
  EXPECT_TRUE (NILP (AREF (o, FONT_TYPE_INDEX)));
  EXPECT_EQ (display.n_fonts, open - 1);
  // Closing again must change nothing, or the count would fall for a font that is still open.
  Fclose_font (o, frame);
  EXPECT_EQ (display.n_fonts, open - 1);
}

TEST_F (FontDriverTest, CachesAreSharedByTheFramesOfADisplay)
{
  FD_NEED_ORACLES ();
  Flist_fonts (fd_call ("(font-spec :family \"DejaVu Sans Mono\")"), frame, Qnil, Qnil);
  lisp_value second = make_frame (true);
  // The symbol holds on to the second frame for the whole test, even after it is taken off
  // Vframe_list below; it is cleared at the end.
  Fset (intern ("font-driver-test--second"), second);
  struct frame *g = XFRAME (second);
  g->terminal = make_lisp_terminal (t);
  // The second frame is attached to the terminal by hand, so its share is counted by hand here and
  // given back below.
  t->frame_count++;
  g->output_method = output_ns;
  register_font_driver (&gf_font_driver, g);
  EXPECT_EQ (fd_str (font_update_drivers (g, Qt)), "(fontconfig)");
  // A driver's entry in the display cache is its type, then the number of frames using it, then
  // the answers kept. With both frames on the driver the number is 2.
  lisp_value entry = Fassq (intern ("fontconfig"), XCDR (display.font_cache));
  EXPECT_EQ (fd_str (Fnth (make_fixnum (1), entry)), "2");

  // One frame going keeps the entities; the driver off on the last closes
  // the fonts opened through it.
  lisp_value o = Fopen_font (Fcar (Flist_fonts (fd_call ("(font-spec :family \"DejaVu Sans Mono\")"), frame,
                                                 Qnil, Qnil)),
                             make_fixnum (12), frame);
  ASSERT_TRUE (FONT_OBJECT_P (o));
  // The driver is turned off and the list freed while G still has its terminal. The count in the
  // entry must then drop to 1, with the answers and the font opened through the first frame
  // untouched.
  font_update_drivers (g, Qnil);
  free_font_driver_list (g);
  t->frame_count--;
  g->terminal = Qnil;
  Vframe_list = Fdelq (second, Vframe_list);
  EXPECT_EQ (fd_str (Fnth (make_fixnum (1), entry)), "1");
  EXPECT_GE (list_length (Fnthcdr (make_fixnum (2), entry)), 1);
  EXPECT_FALSE (NILP (AREF (o, FONT_TYPE_INDEX)));
  EXPECT_TRUE (NILP (font_update_drivers (f, Qnil)));
  EXPECT_TRUE (NILP (AREF (o, FONT_TYPE_INDEX)));
  // With the last user gone the whole entry is removed, not just emptied.
  EXPECT_TRUE (NILP (XCDR (display.font_cache)));
  Fset (intern ("font-driver-test--second"), Qnil);
}

TEST_F (FontDriverTest, DriverListsTurnOnReorderAndRefuseDuplicates)
{
  EXPECT_TRUE (NILP (font_update_drivers (f, Qnil)));
  // Asking only for a type that is not registered still leaves the frame with its registered
  // driver, unlike nil, which turns everything off.
  EXPECT_EQ (fd_str (font_update_drivers (f, fd_call ("'(nosuch)"))), "(fontconfig)");
  // A type named twice is placed once: the list stays one entry long.
  EXPECT_EQ (fd_str (font_update_drivers (f, fd_call ("'(fontconfig fontconfig)"))), "(fontconfig)");
  int entries = 0;
  // The limit of 10 keeps the test from hanging: if placing an entry twice made the list circular,
  // the loop would stop at 10 and the comparison would fail.
  for (font_driver_list *l = frame_font_drivers (f); l && entries < 10; l = l->next)
    entries++;
  EXPECT_EQ (entries, 1);
  lisp_value err = catch_signal ([&] { register_font_driver (&gf_font_driver, f); });
  EXPECT_EQ (fd_str (err), "(error \"Duplicated font driver: fontconfig\")");
}

// How many answers the fontconfig entry of the display cache holds.
int
fd_cached_answers (const font_display_info &display)
{
  // The answers start at the third element, so (fontconfig 1 A B) holds 2. Without an entry the
  // result is 0.
  return int (list_length (Fnthcdr (make_fixnum (2), Fassq (intern ("fontconfig"), XCDR (display.font_cache)))));
}

TEST_F (FontDriverTest, ListingsAndMatchesAreAskedOnceAndCachedOnce)
{
  FD_NEED_ORACLES ();
  lisp_value name = build_string ("DejaVu Sans Mono-12:weight=bold");
  // The first opening may add answers to the cache; the count taken after it must not grow in the
  // rounds below, which close the font each time so that the next one has to open it again.
  Fclose_font (font_open_by_name (f, name), frame);
  int cached = fd_cached_answers (display);
  EXPECT_GE (cached, 1);
  for (int i = 0; i < 3; i++)
    {
      lisp_value o = font_open_by_name (f, name);
      ASSERT_TRUE (FONT_OBJECT_P (o));
      Fclose_font (o, frame);
    }
  EXPECT_EQ (fd_cached_answers (display), cached);

  lisp_value spec = fd_call ("(font-spec :family \"DejaVu Serif\" :weight 'bold)");
  lisp_value matched = font_matching_entity (f, nullptr, spec);
  ASSERT_TRUE (FONT_ENTITY_P (matched));
  cached = fd_cached_answers (display);
  // The second match must be the same entity, which shows that it came from the cache and was not
  // made anew.
  EXPECT_TRUE (EQ (font_matching_entity (f, nullptr, spec), matched));
  EXPECT_EQ (fd_cached_answers (display), cached);
}

// An entity of the fontconfig driver reading FILE.
lisp_value
fd_file_entity (const std::string &file)
{
  // Built by hand, so fontconfig need not know the file. Each call gives a new entity, so two
  // openings of one path have only the file name in common.
  lisp_value e = font_make_entity ();
  ASET (e, FONT_TYPE_INDEX, intern ("fontconfig"));
  ASET (e, FONT_SIZE_INDEX, make_fixnum (0));
  font_put_extra (e, intern (":file"), build_string (file.c_str ()));
  return e;
}

void
fd_expect_metrics (lisp_value o, const fd_ft_metrics &m, const char *what)
{
  // A failure here leaves this helper but not the test that called it; WHAT tells which step the
  // failure belongs to.
  ASSERT_TRUE (FONT_OBJECT_P (o)) << what;
  const font_object_data &d = XFONT_OBJECT (o)->data;
  EXPECT_EQ (d.ascent, m.ascent) << what;
  EXPECT_EQ (d.descent, m.descent) << what;
  EXPECT_EQ (d.max_width, m.max_width) << what;
  EXPECT_EQ (d.space_width, m.space_width) << what;
  EXPECT_EQ (d.average_width, m.average_width) << what;
}

// Fonts are made from their files mapped once; a file replaced on disk is
// read anew, while a font still open on the old one keeps working.
TEST_F (FontDriverTest, AFontFileReplacedOnDiskIsReadAnew)
{
  FD_NEED_ORACLES ();
  std::string mono = command_line ("fc-match -f '%{file}' 'DejaVu Sans Mono'");
  std::string serif = command_line ("fc-match -f '%{file}' 'DejaVu Serif:bold'");
  fd_ft_metrics mono_metrics = fd_freetype (mono), serif_metrics = fd_freetype (serif);
  // The two fonts must differ in a metric that is compared, or the check after the replacement
  // could not tell the new file from the old.
  ASSERT_NE (mono_metrics.max_width, serif_metrics.max_width);
  // mkdtemp writes the final name over the X's, so this has to be a writable array, and it is
  // copied to a string only afterwards.
  char dir_template[] = "/tmp/tolva-font-XXXXXX";
  ASSERT_NE (mkdtemp (dir_template), nullptr);
  std::string dir = dir_template;
  std::string file = dir + "/font.ttf";
  ASSERT_EQ (std::system (("cp '" + mono + "' '" + file + "'").c_str ()), 0);

  lisp_value old_font = font_open_entity (f, fd_file_entity (file), 12);
  fd_expect_metrics (old_font, mono_metrics, "before");
  lisp_value o = font_open_entity (f, fd_file_entity (file), 12);
  fd_expect_metrics (o, mono_metrics, "again");
  Fclose_font (o, frame);

  // The new font is written beside the old and moved over it. The name then leads to a new file
  // while the old one lives on for whoever has it mapped; copying straight over it would change
  // the data under the open font.
  ASSERT_EQ (std::system (("cp '" + serif + "' '" + file + ".new' && mv '" + file + ".new' '" + file + "'").c_str ()),
             0);
  lisp_value new_font = font_open_entity (f, fd_file_entity (file), 12);
  fd_expect_metrics (new_font, serif_metrics, "after");
  // The font opened before still reads the file it was made from.
  std::string glyph = fd_str (Ffont_get_glyphs (old_font, make_fixnum (0), make_fixnum (1), build_string ("a")));
  // Searching backwards from position 0 only tests whether the text starts this way. The glyph
  // number of 'a' must be the one in the first font.
  EXPECT_EQ (glyph.rfind ("[[0 0 97 " + std::to_string (mono_metrics.glyph_a) + " ", 0), 0u) << glyph;
  Fclose_font (old_font, frame);
  Fclose_font (new_font, frame);
  std::system (("rm -rf '" + dir + "'").c_str ());
}

// x-list-fonts gives the fonts matching a pattern, then the fontsets.
TEST_F (FontDriverTest, FontNameListsEndWithTheMatchingFontsets)
{
  FD_NEED_ORACLES ();
  fd_call ("(new-fontset \"-tolva-list-medium-r-normal--12-*-*-*-*-*-fontset-listed\" nil)");
  const std::string fontset_default = "\"-*-*-*-*-*-*-*-*-*-*-*-*-fontset-default\"";
  const std::string listed = "\"-tolva-list-medium-r-normal--12-*-*-*-*-*-fontset-listed\"";
  struct
  {
    const char *pattern;
    std::string names;
  } cases[] = {
    { "-*-*-*-*-*-*-*-*-*-*-*-*-fontset-default", "(" + fontset_default + ")" },
    { "-*-*-*-*-*-*-*-*-*-*-*-*-fontset-*", "(" + fontset_default + " " + listed + ")" },
    // Without a wildcard the name must be whole; case does not count.
    { "-TOLVA-LIST-MEDIUM-R-NORMAL--12-*-*-*-*-*-FONTSET-LISTED", "(" + listed + ")" },
    { "-tolva-list-medium-r-normal--12-*-*-*-*-*-fontset-list", "nil" },
  };
  // An expected list is given in printed form, so no match is "nil". The last pattern lacks just
  // the final "ed" of an existing name, which shows that a mere beginning does not match.
  for (const auto &c : cases)
    EXPECT_EQ (fd_str (Fx_list_fonts (build_string (c.pattern), Qnil, frame, Qnil, Qnil)), c.names) << c.pattern;

  // Fonts come first; the names returned are copies.
  lisp_value names = Fx_list_fonts (build_string ("-*-DejaVu Sans Mono-*-*-*-*-*-*-*-*-*-*-*-*"), Qnil, frame,
                                    Qnil, Qnil);
  EXPECT_EQ (list_length (names), 4);
  names = Fx_list_fonts (build_string ("*"), Qnil, frame, Qnil, Qnil);
  lisp_value last = Fcar (Fnthcdr (make_fixnum (list_length (names) - 1), names));
  EXPECT_EQ (fd_str (last), listed);
  // Listed fonts have no size yet, so the pixel size is "*" where the opened font in the test
  // above has 12.
  EXPECT_FALSE (NILP (Fmember (build_string ("-PfEd-DejaVu Sans Mono-bold-normal-normal-*-*-*-*-*-m-0-iso10646-1"),
                               names)));
  // Changes the returned name to start with "-xolva". If the list shared its strings with the
  // fontset, the next listing would show the change.
  Faset (last, make_fixnum (1), make_fixnum ('x'));
  EXPECT_EQ (fd_str (Fx_list_fonts (build_string ("-*-*-*-*-*-*-*-*-*-*-*-*-fontset-listed"), Qnil, frame, Qnil, Qnil)), "(" + listed + ")");
}

// WIDTH is on fontconfig's scale, where 100 is normal and 87 semi-condensed; it is converted to
// the form the slot holds. A SIZE of 0 stands for a scalable font.
lisp_value
fd_entity (int size, int width)
{
  lisp_value e = font_make_entity ();
  ASET (e, FONT_TYPE_INDEX, intern ("fontconfig"));
  ASET (e, FONT_SIZE_INDEX, make_fixnum (size));
  ASET (e, FONT_WIDTH_INDEX, make_fixnum (font_style_to_value (FONT_WIDTH_INDEX, make_fixnum (width), true)));
  return e;
}

TEST_F (FontDriverTest, ScoresRejectFarSizesAndFollowTheSelectionOrder)
{
  lisp_value wanted[FONT_SPEC_MAX];
  for (auto &w : wanted)
    w = Qnil;
  // With 10 wanted, sizes from half to double are accepted, both ends included: 5 and 20 get a
  // score, 4 and 21 the highest unsigned value, which means rejected. A scalable font scores 0, a
  // perfect match. The nil slots ask for nothing.
  wanted[FONT_SIZE_INDEX] = make_fixnum (10);
  for (int size : { 21, 4 })
    EXPECT_EQ (font_score (fd_entity (size, 100), wanted), 0xFFFFFFFFu) << size;
  for (int size : { 20, 5 })
    EXPECT_NE (font_score (fd_entity (size, 100), wanted), 0xFFFFFFFFu) << size;
  EXPECT_EQ (font_score (fd_entity (0, 100), wanted), 0u);

  // One width step against a size difference.
  lisp_value prefer = fd_call ("(font-spec :size 10 :width 'normal)");
  // Each entity is wrong in one respect only, so the winner shows which one weighs more. While
  // width comes before height the font of 14 pixels wins although it is second in the input; with
  // height first, the narrower one does.
  lisp_value width_off = fd_entity (10, 87), size_off = fd_entity (14, 100);
  lisp_value pair[] = { width_off, size_off };
  lisp_value list = list1 (Fvector (2, pair));
  EXPECT_TRUE (EQ (AREF (font_sort_entities (list, prefer, f, 0), 0), size_off));
  fd_call ("(internal-set-font-selection-order '(:height :width :weight :slant))");
  list = list1 (Fvector (2, pair));
  EXPECT_TRUE (EQ (AREF (font_sort_entities (list, prefer, f, 0), 0), width_off));
  // The order outlives this test, so width is put back ahead of height; the sort below and other
  // tests depend on it.
  fd_call ("(internal-set-font-selection-order '(:width :height :weight :slant))");

  // Equal scores keep the drivers' order.
  lisp_value a = fd_entity (10, 100), b = fd_entity (10, 100);
  ASET (b, FONT_TYPE_INDEX, intern ("other"));
  lisp_value same[] = { a, b };
  lisp_value sorted = font_sort_entities (list1 (Fvector (2, same)), prefer, f, 0);
  EXPECT_TRUE (EQ (AREF (sorted, 0), a));
}

TEST_F (FontDriverTest, TheLogRecordsAListingWithFoldedNames)
{
  FD_NEED_ORACLES ();
  lisp_value saved = Vfont_log;
  // Emptied so that the first entry is this listing's own. The old log is put back before the
  // checks, so a failed assertion cannot leave it lost.
  Vfont_log = Qnil;
  Flist_fonts (fd_call ("(font-spec :family \"DejaVu Sans Mono\")"), frame, Qnil, Qnil);
  lisp_value entry = Fcar (Vfont_log);
  Vfont_log = saved;
  EXPECT_EQ (fd_str (Fcar (entry)), "list");
  // An entry is the action, the pattern and the names found. Runs of unset fields are folded into
  // a single "*", so the five before "m" in a full name appear as one in the names below.
  EXPECT_EQ (fd_str (Fnth (make_fixnum (1), entry)), "\"-*-DejaVu Sans Mono-*\"");
  std::set<std::string> names;
  lisp_value v = Fnth (make_fixnum (2), entry);
  ASSERT_TRUE (VECTORP (v));
  for (ptrdiff_t i = 0; i < ASIZE (v); i++)
    names.insert (bytes_of (AREF (v, i)));
  EXPECT_EQ (names, (std::set<std::string>{
                      "-PfEd-DejaVu Sans Mono-bold-normal-normal-*-m-0-iso10646-1",
                      "-PfEd-DejaVu Sans Mono-bold-oblique-normal-*-m-0-iso10646-1",
                      "-PfEd-DejaVu Sans Mono-regular-normal-normal-*-m-0-iso10646-1",
                      "-PfEd-DejaVu Sans Mono-regular-oblique-normal-*-m-0-iso10646-1" }));
}

// A driver whose fonts have no height below 25 pixels, counting what it
// opens and closes.
int fd_opened, fd_closed;

lisp_value
fd_flat_open (struct frame *, lisp_value entity, int pixel_size)
{
  fd_opened++;
  lisp_value object = font_build_object (0, intern ("flat"), entity, pixel_size);
  font_object *font = XFONT_OBJECT (object);
  font->data.average_width = 5;
  // Only the height depends on the size: 0 marks a font as unusable, and from 25 pixels on it is
  // 11.
  font->data.height = pixel_size >= 25 ? 11 : 0;
  return object;
}

void
fd_flat_close (font_object *)
{
  fd_closed++;
}

TEST_F (FontDriverTest, FontsTriedLargerAreEachClosed)
{
  // Static because it is registered by its address, and the frame lasts until the fixture is torn
  // down, after this function has returned.
  static font_driver flat = {};
  flat.type = intern ("flat");
  flat.get_cache = gf_font_driver.get_cache;
  flat.open_font = fd_flat_open;
  flat.close_font = fd_flat_close;
  flat.draw = gf_draw;
  register_font_driver (&flat, f);
  lisp_value e = font_make_entity ();
  ASET (e, FONT_TYPE_INDEX, intern ("flat"));
  // An opening tries the size asked for and up to 16 larger ones. From 8 that ends at 24, still
  // without a height; from 9 it reaches 25, which is kept, so 16 of the 17 opened are closed.
  for (int asked : { 8, 9 })
    {
      fd_opened = fd_closed = 0;
      lisp_value o = font_open_entity (f, e, asked);
      // Asked for 8, sizes 9 to 24 are tried: 17 opened, none kept.
      EXPECT_EQ (NILP (o), asked == 8) << asked;
      EXPECT_EQ (fd_opened, 17) << asked;
      EXPECT_EQ (fd_closed, NILP (o) ? 17 : 16) << asked;
    }
}

} // namespace
