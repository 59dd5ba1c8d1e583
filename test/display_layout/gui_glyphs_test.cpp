// Glyphs the GUI producer makes from display elements, measured with a
// font of known metrics: character widths and the glyphs no font has,
// TAB stops in pixels, spaces under `space-width', fonts far taller than
// their size, line heights and the box a mode line's height grows by.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "buffers/buffer.h"
#include "display_layout/display_iter.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/gui_glyphs.h"
#include "display_layout/display_line.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/window.h"
#include "redisplay_output/redisplay_interface.h"
#include "terminals/terminal.h"
#include "lisp_test.h"
#include "made_up_font.h"

namespace
{

// The made-up font: glyph code = character; every glyph 7 wide, 10 up
// and 3 down, except these.
font_metrics
made_up_metrics (unsigned c)
{
  switch (c)
    {
    case 'W': return { -1, 12, 11, 10, 3 };   // ink past both edges
    case 0x7F: return { 0, 0, 0, 0, 0 };      // no glyph
    case '{': return { 0, 7, 7, 12, 4 };
    default: return { 0, 7, 7, 10, 3 };
    }
}

font_driver made_up_driver = made_up_font_driver<made_up_metrics> ();

// The selected frame with its basic faces realized.
struct frame *
frame_with_faces ()
{
  struct frame *f = XFRAME (selected_frame);
  if (!FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID))
    init_frame_faces (f);
  return f;
}

// The default face and the frame's font of the selected frame the
// made-up font (10 pixels, ascent 10, descent 3, space 7) while a test
// runs, and an iterator writing into a row of COLS glyphs in it.
struct made_up_row
{
  struct frame *f = frame_with_faces ();
  face *fc = FACE_FROM_ID (f, DEFAULT_FACE_ID);
  face saved_face = *fc;
  lisp_value saved_frame_font = f->font;
  lisp_value font_obj = made_up_font_object (&made_up_driver);
  font_object *font = XFONT_OBJECT (font_obj);
  std::vector<glyph> cells;
  glyph_row row {};
  display_iterator it {};

  explicit made_up_row (int cols = 40) : cells (cols)
  {
    fc->font = font;
    f->font = font_obj;
    row.area_start[LEFT_MARGIN_AREA] = row.area_start[TEXT_AREA] = cells.data ();
    row.area_start[RIGHT_MARGIN_AREA] = row.area_start[LAST_AREA] = cells.data () + cols;
    it.f = f;
    it.w = XWINDOW (f->selected_window);
    it.window = f->selected_window;
    it.glyph_row = &row;
    it.area = TEXT_AREA;
    it.tab_width = 8;
    it.object = Qnil;
    it.space_width = Qnil;
    it.override_ascent = -1;
    it.last_visible_x = 1000;
    it.face_id = DEFAULT_FACE_ID;
  }
  ~made_up_row ()
  {
    *fc = saved_face;
    f->font = saved_frame_font;
  }

  // Produce character C at x X; the glyph appended, if any.
  const glyph *
  produce (int c, int x = 0)
  {
    int before = row.area_used[TEXT_AREA];
    it.what = IT_CHARACTER;
    it.c = it.char_to_display = c;
    it.current_x = x;
    gui_produce_glyphs (&it);
    return row.area_used[TEXT_AREA] > before ? &cells[before] : nullptr;
  }
};

} // namespace

// A character is its glyph's width; one the font lacks the space width
// and flagged; a glyph of no ink under overstrike is 1 pixel of padding;
// ink past the edges marks the row.
TEST (GuiGlyphs, CharacterWidthsAndMissingGlyphs)
{
  made_up_row r;
  const glyph *g = r.produce ('a', 5);
  ASSERT_TRUE (g);
  EXPECT_EQ (g->type, CHAR_GLYPH);
  EXPECT_EQ (g->pixel_width, 7);
  EXPECT_EQ (g->ascent, 10);
  EXPECT_EQ (g->descent, 3);
  EXPECT_FALSE (g->glyph_not_available_p);
  EXPECT_EQ (r.it.current_x, 12);
  EXPECT_EQ (r.it.max_ascent + r.it.max_descent, 13);
  EXPECT_FALSE (r.row.has_overlapping_glyphs);

  g = r.produce (0x7F);
  EXPECT_TRUE (g->glyph_not_available_p);
  EXPECT_EQ (g->pixel_width, 7);

  r.fc->overstrike = true;
  g = r.produce (0x7F);
  EXPECT_FALSE (g->glyph_not_available_p);
  EXPECT_EQ (g->pixel_width, 0 + 1);
  EXPECT_TRUE (g->padding_p);
  r.fc->overstrike = false;

  g = r.produce ('W');
  EXPECT_EQ (g->pixel_width, 11);
  EXPECT_TRUE (r.row.has_overlapping_glyphs);
  int left, right;
  gui_get_glyph_overhangs (g, r.f, &left, &right);
  EXPECT_EQ (left, 1);
  EXPECT_EQ (right, 1);
}

// TAB stops every 8 spaces of 7 pixels; a stop closer than a space is
// skipped.
TEST (GuiGlyphs, TabStopsInPixels)
{
  struct tab_case
  {
    int x, width;
  };
  const tab_case cases[] = { { 0, 56 }, { 3, 53 }, { 49, 7 }, { 50, 62 }, { 56, 56 } };
  for (const tab_case &c : cases)
    {
      made_up_row r;
      const glyph *g = r.produce ('\t', c.x);
      ASSERT_TRUE (g) << c.x;
      EXPECT_EQ (g->type, STRETCH_GLYPH) << c.x;
      EXPECT_EQ (g->pixel_width, c.width) << c.x;
      EXPECT_EQ (g->u.stretch.height, 13u) << c.x;
      EXPECT_EQ (g->u.stretch.ascent, 10u) << c.x;
    }
}

// A space under a width factor becomes a stretch of the truncated product.
TEST (GuiGlyphs, SpaceWidthFactor)
{
  made_up_row r;
  r.it.space_width = make_float (2.5);
  const glyph *g = r.produce (' ');
  ASSERT_TRUE (g);
  EXPECT_EQ (g->type, STRETCH_GLYPH);
  EXPECT_EQ (g->pixel_width, 17);
  EXPECT_EQ (r.produce ('a')->pixel_width, 7);
}

// A font taller than three times its size lays lines out by the curly
// bracket's height, whichever characters the line shows.
TEST (GuiGlyphs, TooHighFont)
{
  made_up_row r;
  r.font->data.ascent = 30;
  r.font->data.descent = 10;
  int ascent, descent;
  get_font_ascent_descent (r.font, &ascent, &descent);
  EXPECT_EQ (ascent, 13);
  EXPECT_EQ (descent, 5);
  const glyph *g = r.produce ('a');
  EXPECT_EQ (g->ascent, 10);
  EXPECT_EQ (g->descent, 3);
  EXPECT_EQ (r.it.max_ascent, 13);
  EXPECT_EQ (r.it.max_descent, 5);
}

// `line-height' and `line-spacing' values in pixels; factors that would
// overflow an int give the tallest line there is.
TEST (GuiGlyphs, LineHeightProperty)
{
  made_up_row r;
  r.it.ascent = 10;
  r.it.descent = 3;
  struct height_case
  {
    const char *value;
    int64_t pixels;
  };
  const height_case cases[] = {
    { "30", 30 },
    { "(nil . 2)", 26 },
    { "(t . 2)", 26 },
    { "(t . 1.5)", 19 },
    { "1e30", INT_MAX },
    { "-1e30", INT_MIN },
    { "(t . 1e30)", INT_MAX },
    { "(no-such-face . 2)", -1 },
  };
  for (const height_case &c : cases)
    {
      lisp_value v = calc_line_height_property (&r.it, eval_string ((std::string ("'") + c.value).c_str ()),
                                                r.font, 0, false);
      ASSERT_TRUE (FIXNUMP (v)) << c.value;
      EXPECT_EQ (XFIXNUM (v), c.pixels) << c.value;
    }
  EXPECT_TRUE (NILP (calc_line_height_property (&r.it, Qnil, r.font, 0, true)));
  EXPECT_TRUE (EQ (calc_line_height_property (&r.it, Qt, r.font, 0, true), Qt));
}

// A newline with `line-height' (30 40) raises the line to 30 pixels and
// spaces it to 40 in all; `line-height' t fits what follows into the
// line as it is.
TEST (GuiGlyphs, NewlineSetsTheLineHeight)
{
  made_up_row r;
  r.it.object = eval_string ("(propertize \"\\n\" 'line-height '(30 40))");
  r.it.current.string_pos = { 0, 0 };
  r.produce ('\n');
  EXPECT_EQ (r.it.max_ascent + r.it.max_descent - r.it.max_extra_line_spacing, 30);
  EXPECT_EQ (r.it.max_extra_line_spacing, 40 - 13);

  made_up_row c;
  c.it.max_ascent = 8;
  c.it.max_descent = 2;
  c.it.object = eval_string ("(propertize \"\\n\" 'line-height t)");
  c.it.current.string_pos = { 0, 0 };
  c.produce ('\n');
  EXPECT_TRUE (c.it.constrain_row_ascent_descent_p);
  c.it.object = Qnil;
  const glyph *g = c.produce ('a');
  EXPECT_EQ (g->ascent, 8);
  EXPECT_EQ (g->descent, 2);
}

// A glyphless character in hexadecimal: two rows of digits in a box 4
// pixels wider than the wider row.
TEST (GuiGlyphs, GlyphlessHexCode)
{
  made_up_row r;
  r.it.what = IT_GLYPHLESS;
  r.it.c = 0x10FFFF;
  r.it.glyphless_method = GLYPHLESS_DISPLAY_HEX_CODE;
  produce_glyphless_glyph (&r.it, false, Qnil);
  ASSERT_EQ (r.row.area_used[TEXT_AREA], 1);
  const glyph &g = r.cells[0];
  EXPECT_EQ (g.type, GLYPHLESS_GLYPH);
  EXPECT_EQ (g.u.glyphless.len, 6u);
  EXPECT_EQ (g.pixel_width, 3 * 7 + 4);
  r.it.c = 0xE000;
  produce_glyphless_glyph (&r.it, false, Qnil);
  EXPECT_EQ (r.cells[1].u.glyphless.len, 4u);
  EXPECT_EQ (r.cells[1].pixel_width, 2 * 7 + 4);
}

// A mode line is as tall as its face's font, and a box of 2 adds 2 above
// and below.
TEST (GuiGlyphs, ModeLineHeightOnAGuiFrame)
{
  made_up_row r;
  face *ml = FACE_FROM_ID (r.f, MODE_LINE_ACTIVE_FACE_ID);
  face saved = *ml;
  int method = r.f->output_method;
  r.f->output_method = 2;
  ml->font = r.font;
  ml->box = FACE_NO_BOX;
  ml->box_horizontal_line_width = 0;
  EXPECT_EQ (estimate_mode_line_height (r.f, MODE_LINE_ACTIVE_FACE_ID), 13);
  ml->box = FACE_SIMPLE_BOX;
  ml->box_horizontal_line_width = 2;
  EXPECT_EQ (estimate_mode_line_height (r.f, MODE_LINE_ACTIVE_FACE_ID), 13 + 4);
  r.f->output_method = method;
  *ml = saved;
}

namespace
{

// The selected frame made graphical for a test: its terminal's producer
// the GUI one, no right fringe.
struct as_gui_frame
{
  struct frame *f;
  terminal *t;
  redisplay_interface *saved_rif;
  redisplay_interface rif {};
  int saved_method, saved_right_fringe;
  struct window *w;

  explicit as_gui_frame (struct frame *frame)
    : f (frame), t (frame_terminal (frame)), saved_rif (t->rif), saved_method (f->output_method),
      w (XWINDOW (f->selected_window))
  {
    rif.produce_glyphs = gui_produce_glyphs;
    t->rif = &rif;
    f->output_method = 2;
    saved_right_fringe = w->right_fringe_width;
    w->right_fringe_width = 0;
  }
  ~as_gui_frame ()
  {
    t->rif = saved_rif;
    f->output_method = saved_method;
    w->right_fringe_width = saved_right_fringe;
  }
};

} // namespace

// The blank after a line's last character is as tall as the line, so
// the cursor drawn on it is; alone on its row it takes the font's height
// plus the line spacing, and leaves the row's height to be recomputed.
TEST (GuiGlyphs, BlankAtTheLineEndHasTheLinesHeight)
{
  made_up_row r;
  as_gui_frame gui (r.f);
  r.it.extra_line_spacing = 4;
  r.row.height = 99;
  ASSERT_TRUE (append_space_for_newline (&r.it, false));
  ASSERT_EQ (r.row.area_used[TEXT_AREA], 1);
  EXPECT_EQ (r.row.height, 0);
  EXPECT_EQ (r.it.max_ascent, 10);
  EXPECT_EQ (r.it.max_descent, 3 + 4);
  EXPECT_EQ (r.it.max_extra_line_spacing, 4);
  EXPECT_EQ (r.cells[0].ascent, 10);
  EXPECT_EQ (r.cells[0].descent, 7);

  made_up_row tall;
  as_gui_frame gui2 (tall.f);
  tall.it.max_ascent = 20;
  tall.it.max_descent = 6;
  tall.produce ('a');
  tall.it.current_x = 7;
  ASSERT_TRUE (append_space_for_newline (&tall.it, false));
  ASSERT_EQ (tall.row.area_used[TEXT_AREA], 2);
  EXPECT_EQ (tall.cells[1].ascent, 20);
  EXPECT_EQ (tall.cells[1].descent, 6);
  EXPECT_EQ (tall.cells[1].pixel_width, 7);
}

// Without a fringe, a continuation mark sits at the window's edge: a
// stretch fills the row up to it.
TEST (GuiGlyphs, MarksLineUpAtTheEdgeWithoutAFringe)
{
  made_up_row r;
  as_gui_frame gui (r.f);
  r.it.last_visible_x = 50;
  r.produce ('a');
  r.it.current_x = 7;
  produce_special_glyphs (&r.it, SPECIAL_GLYPH_CONTINUATION);
  ASSERT_EQ (r.row.area_used[TEXT_AREA], 3);
  EXPECT_EQ (r.cells[1].type, STRETCH_GLYPH);
  EXPECT_EQ (r.cells[1].pixel_width, 50 - 7);
  EXPECT_EQ (r.cells[2].type, CHAR_GLYPH);
  EXPECT_EQ (r.cells[2].u.ch, unsigned ('\\'));
  EXPECT_EQ (r.it.current_x, 7);

  // With the fringe showing the continuation, no stretch.
  made_up_row fringed;
  as_gui_frame gui2 (fringed.f);
  gui2.w->right_fringe_width = 8;
  fringed.it.last_visible_x = 50;
  fringed.produce ('a');
  fringed.it.current_x = 7;
  produce_special_glyphs (&fringed.it, SPECIAL_GLYPH_CONTINUATION);
  EXPECT_EQ (fringed.row.area_used[TEXT_AREA], 2);
}

// An underlined run drawn after other underlined glyphs takes the font of
// the first of them; one after plain text, or at the area's start, its own.
TEST (GuiGlyphs, UnderlineMetricsFromTheStretchStart)
{
  made_up_row r;
  for (int i = 0; i < 4; i++)
    r.produce ('a', 7 * i);
  lisp_value other_obj = font_make_object (0, Qnil, 12);
  font_object *other = XFONT_OBJECT (other_obj);
  glyph_string s {};
  s.f = r.f;
  s.row = &r.row;
  s.area = TEXT_AREA;
  s.font = other;
  s.first_glyph = &r.cells[2];

  r.fc->underline = FACE_UNDER_LINE;
  EXPECT_EQ (font_for_underline_metrics (&s), r.font);
  s.first_glyph = &r.cells[0];
  EXPECT_EQ (font_for_underline_metrics (&s), other);
  s.first_glyph = &r.cells[2];
  r.fc->underline = FACE_NO_UNDERLINE;
  EXPECT_EQ (font_for_underline_metrics (&s), other);
}

// A face that shows past the text reaches the window's edge as one
// stretch; a face that would not show adds nothing.
TEST (GuiGlyphs, FaceExtendsToTheEdgeAsAStretch)
{
  made_up_row r;
  as_gui_frame gui (r.f);
  r.it.last_visible_x = 50;
  r.row.displays_text = true;
  r.produce ('a');
  r.it.current_x = 7;
  extend_face_to_end_of_line (&r.it);
  EXPECT_EQ (r.row.area_used[TEXT_AREA], 1);

  r.fc->underline = FACE_UNDER_LINE;
  extend_face_to_end_of_line (&r.it);
  ASSERT_EQ (r.row.area_used[TEXT_AREA], 2);
  EXPECT_TRUE (r.row.extends_face);
  EXPECT_EQ (r.cells[1].type, STRETCH_GLYPH);
  EXPECT_EQ (r.cells[1].pixel_width, 50 - 7);
  EXPECT_EQ (r.cells[1].face_id, unsigned (DEFAULT_FACE_ID));
  EXPECT_EQ (r.it.face_id, DEFAULT_FACE_ID);
}

// A line exactly as wide as the text area shows its newline in the
// fringe: it is one row from its start to past that newline, not a row
// and then a row holding only the newline, and the window's end counts
// whole lines.
TEST (GuiGlyphs, ALineAsWideAsTheTextAreaEndsAtItsNewline)
{
  eval_string ("(progn (set-buffer (get-buffer-create \"exact\"))"
               " (set-window-buffer (selected-window) (current-buffer)) (erase-buffer))");
  made_up_row r;
  // Rows 3 pixels high, so that several fit the text terminal's window.
  r.font->data.ascent = 2;
  r.font->data.descent = 1;
  r.font->data.height = 3;
  as_gui_frame gui (r.f);
  gui.w->right_fringe_width = 8;
  lisp_value window = r.f->selected_window;
  int width = window_box_width (gui.w, TEXT_AREA);
  std::string line = "(propertize \" \" 'display '(space :width (" + std::to_string (width)
                     + ")))";
  eval_string (("(let ((l " + line + "))"
                " (insert l \"\\n\" l \"\\n\" l \"\\n\" l \"\\n\"))")
                 .c_str ());
  adjust_frame_glyphs (r.f);
  clear_glyph_matrix (gui.w->desired_matrix);
  // The made-up font stays in the faces while the layout runs.
  bool saved_inhibit = inhibit_free_realized_faces;
  inhibit_free_realized_faces = true;
  int tried = try_window (window, text_pos{ 1, 1 }, 0);
  inhibit_free_realized_faces = saved_inhibit;
  ASSERT_EQ (tried, 1);

  glyph_matrix *m = gui.w->desired_matrix;
  int rows = 0;
  for (int k = 0; k < m->nrows && MATRIX_ROW (m, k)->enabled && MATRIX_ROW (m, k)->displays_text
                  && MATRIX_ROW (m, k)->start.pos.charpos < 9;
       k++, rows++)
    {
      glyph_row *row = MATRIX_ROW (m, k);
      SCOPED_TRACE (k);
      EXPECT_EQ (row->start.pos.charpos, 1 + 2 * k);
      EXPECT_EQ (row->end.pos.charpos, 3 + 2 * k);
      EXPECT_EQ (row->max_pos.charpos, 3 + 2 * k);
      EXPECT_FALSE (row->continued);
      EXPECT_TRUE (row->exact_window_width);
    }
  ASSERT_GE (rows, 2);
  EXPECT_EQ (Z () - gui.w->window_end_pos, 1 + 2 * rows);
}
