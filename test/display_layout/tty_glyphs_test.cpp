// Glyphs a text terminal's producer makes from display elements: TABs to
// the next stop, wide characters with padding, and the glyphless forms of
// characters the terminal's coding cannot show.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/buffer.h"
#include "display_layout/display_iter.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/tty_glyphs.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "redisplay_output/xdisp.h"

namespace {

// An iterator on the selected frame writing into a row of COLS cells.
struct tg_row
{
  std::vector<glyph> cells;
  glyph_row row {};
  display_iterator it {};

  explicit tg_row (int cols = 80) : cells (cols)
  {
    row.area_start[LEFT_MARGIN_AREA] = row.area_start[TEXT_AREA] = cells.data ();
    row.area_start[RIGHT_MARGIN_AREA] = row.area_start[LAST_AREA] = cells.data () + cols;
    it.f = XFRAME (selected_frame);
    it.w = XWINDOW (it.f->selected_window);
    it.window = it.f->selected_window;
    it.glyph_row = &row;
    it.area = TEXT_AREA;
    it.tab_width = 8;
    it.object = Qnil;
    it.what = IT_CHARACTER;
  }

  // Produce character C; the text of the glyphs appended, padding as '+'.
  std::string
  produce (int c)
  {
    int before = row.area_used[TEXT_AREA];
    it.c = it.char_to_display = c;
    produce_glyphs (&it);
    std::string text;
    for (int i = before; i < row.area_used[TEXT_AREA]; i++)
      text += cells[i].padding_p ? '+' : char (cells[i].u.ch < 128 ? cells[i].u.ch : '*');
    return text;
  }
};

// U+4E00 two columns wide while the test runs, as the full width tables
// of the Lisp library make it.
struct tg_wide
{
  tg_wide () { eval_string ("(aset char-width-table #x4e00 2)"); }
  ~tg_wide () { eval_string ("(aset char-width-table #x4e00 1)"); }
};

// The selected terminal's coding for the test's length.
struct tg_coding
{
  lisp_value saved;
  explicit tg_coding (const char *coding)
  {
    saved = Fterminal_coding_system (Qnil);
    Fset_terminal_coding_system_internal (intern (coding), Qnil);
  }
  ~tg_coding ()
  {
    Fset_terminal_coding_system_internal (NILP (saved) ? intern ("undecided") : saved, Qnil);
  }
};

TEST (TtyGlyphsTest, TabsSpaceToTheNextStop)
{
  tg_row r;
  r.it.current_x = 3;
  EXPECT_EQ (r.produce ('\t'), std::string (5, ' '));
  EXPECT_EQ (r.it.current_x, 8);
  EXPECT_EQ (r.produce ('\t'), std::string (8, ' '));
  EXPECT_EQ (r.it.current_x, 16);

  // After a 4-column line number the stops count from the number's end.
  tg_row n;
  lisp_value saved = Vdisplay_line_numbers;
  Vdisplay_line_numbers = Qt;
  n.it.line_number_produced_p = true;
  n.it.lnum_pixel_width = 4;
  n.it.current_x = 4;
  EXPECT_EQ (n.produce ('\t'), std::string (8, ' '));
  Vdisplay_line_numbers = saved;

  // A newline makes nothing and leaves x alone.
  EXPECT_EQ (n.produce ('\n'), "");
  EXPECT_EQ (n.it.current_x, 12);
}

TEST (TtyGlyphsTest, WideCharactersTakeTwoCells)
{
  tg_coding coding ("utf-8");
  tg_wide wide;
  tg_row r;
  EXPECT_EQ (r.produce (0x4E00), "*+");
  EXPECT_EQ (r.it.pixel_width, 2);
  // One cell left: only the first glyph is placed.
  tg_row last (3);
  last.produce ('a');
  last.produce ('b');
  EXPECT_EQ (last.produce (0x4E00), "*");
  EXPECT_EQ (last.row.area_used[TEXT_AREA], 3);
}

TEST (TtyGlyphsTest, GlyphlessForms)
{
  tg_coding coding ("us-ascii");
  tg_wide wide;
  lisp_value e_acute = make_fixnum (0xE9);
  struct
  {
    int method, c;
    lisp_value acronym;
    std::string text;
  } cases[] = {
    { 3, 0xE9, Qnil, "\\u00E9" },
    { 3, 0x10FFFF, Qnil, "\\U10FFFF" },
    { 1, 0x4E00, Qnil, "[  ]" },
    { 1, 0x300, Qnil, "[ ]" },
    { 0, 0xE9, Qnil, " " },
    { 2, 0xA0, build_string ("NBSP"), "[NBSP]" },
    { 2, 0xA0, build_string ("ABCDEFGH"), "[ABCDEF]" },
    { 2, 0xA0, build_string ("x"), "x" },
    // One non-ASCII character: glyphless text holds ASCII only.
    { 2, 0xA0, Fstring (1, &e_acute), "?" },
  };
  for (auto &k : cases)
    {
      tg_row r;
      r.it.c = r.it.char_to_display = k.c;
      r.it.glyphless_method = k.method;
      produce_glyphless_glyph (&r.it, k.acronym);
      std::string text;
      for (int i = 0; i < r.row.area_used[TEXT_AREA]; i++)
        {
          EXPECT_FALSE (r.cells[i].padding_p);
          text += char (r.cells[i].u.ch);
        }
      EXPECT_EQ (text, k.text) << "method " << k.method << " char " << k.c;
      EXPECT_EQ (r.it.pixel_width, int (k.text.size ()));
    }
}

TEST (TtyGlyphsTest, UnencodableCharacterBecomesGlyphless)
{
  tg_coding coding ("us-ascii");
  tg_row r;
  EXPECT_EQ (r.produce ('a'), "a");
  std::string shown = r.produce (0xE9);
  // Some glyphless form of it, never the character itself.
  EXPECT_FALSE (shown.empty ());
  EXPECT_EQ (shown.find ('*'), std::string::npos);
}

// The glyphs the iterator and the producer make of a fresh buffer "tg"
// after SETUP (Lisp, evaluated in it): characters as themselves, a
// composition glyph as "{C}", and each padding glyph after it, one for
// every further column the composition takes, as "{c}".
std::string
tg_walk_glyphs (const char *setup)
{
  eval_string ("(progn (set-buffer (get-buffer-create \"tg\")) (erase-buffer)"
               " (set-window-buffer (selected-window) (current-buffer)))");
  eval_string (setup);
  init_xdisp ();
  update_redisplay_ticks (0, nullptr);
  std::vector<glyph> cells (80);
  glyph_row row {};
  row.area_start[LEFT_MARGIN_AREA] = row.area_start[TEXT_AREA] = cells.data ();
  row.area_start[RIGHT_MARGIN_AREA] = row.area_start[LAST_AREA] = cells.data () + 80;
  display_iterator it;
  init_iterator (&it, XWINDOW (selected_window), BEGV (), BEGV_BYTE (), nullptr, DEFAULT_FACE_ID);
  it.glyph_row = &row;
  it.area = TEXT_AREA;
  std::string out;
  int x = 0;
  for (int guard = 0; guard < 100 && get_next_display_element (&it); guard++)
    {
      produce_glyphs (&it);
      x += it.pixel_width;
      set_iterator_to_next (&it, true);
    }
  for (int i = 0; i < row.area_used[TEXT_AREA]; i++)
    {
      const glyph &g = cells[i];
      if (g.type == COMPOSITE_GLYPH)
        out += g.padding_p ? "{c}" : "{C}";
      else
        out += char (g.u.ch < 128 ? g.u.ch : '*');
    }
  EXPECT_EQ (it.current_x, x) << setup;
  return out;
}

// A composition is one glyph, as wide as the composition in columns.
TEST (TtyGlyphsTest, CompositionTakesAGlyphPerColumn)
{
  tg_coding coding ("utf-8");
  tg_wide wide;
  const struct
  {
    const char *setup, *glyphs;
  } cases[] = {
    { "(progn (insert \"xabcx\") (compose-region-internal 2 5 \"Q\"))", "x{C}x" },
    { "(progn (insert \"xabx\") (compose-region-internal 2 4 \"\u4e00\"))", "x{C}{c}x" },
    { "(progn (insert \"ab\") (compose-region-internal 1 3))", "{C}" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (tg_walk_glyphs (c.setup), c.glyphs) << c.setup;

  // An automatic composition of two characters: its glyph string's width.
  EXPECT_EQ (tg_walk_glyphs (
               "(progn (insert \"e\u0301x\")"
               " (setq composition-function-table (make-char-table nil))"
               " (aset composition-function-table #x301 (list (vector \"e\u0301\" 1 'ignore)))"
               " (clear-composition-cache)"
               " (setq auto-composition-function (function (lambda (_f from to font string _d)"
               "  (let ((g (composition-get-gstring from to font string)))"
               "   (aset (aref g 2) 1 1) (aset (aref g 3) 0 0) g)))))"),
             "{C}x");
  eval_string ("(setq composition-function-table (make-char-table nil)"
               " auto-composition-function nil)");
}

} // namespace
