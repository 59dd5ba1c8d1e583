// The boxes of a window's areas with margins, fringes and scroll bars, the
// line heights measured before a line is laid out, and the default line
// height with the buffer's line spacing.

#include <gtest/gtest.h>

#include <climits>

#include "buffers/buffer.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/frame.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "made_up_font.h"

namespace
{

// The selected window and its frame, whose geometry fields a case sets;
// they are put back afterwards.
struct shaped_window
{
  struct window *w = XWINDOW (selected_window);
  struct frame *f = WINDOW_XFRAME (w);
  struct window saved = *w;
  struct frame saved_frame = *f;

  ~shaped_window ()
  {
    w->pseudo_window_p = saved.pseudo_window_p;
    w->pixel_width = saved.pixel_width;
    w->left_margin_cols = saved.left_margin_cols;
    w->right_margin_cols = saved.right_margin_cols;
    w->left_fringe_width = saved.left_fringe_width;
    w->right_fringe_width = saved.right_fringe_width;
    w->fringes_outside_margins = saved.fringes_outside_margins;
    w->vertical_scroll_bar_type = saved.vertical_scroll_bar_type;
    w->scroll_bar_width = saved.scroll_bar_width;
    w->mode_line_height = saved.mode_line_height;
    f->column_width = saved_frame.column_width;
    f->vertical_scroll_bar_type = saved_frame.vertical_scroll_bar_type;
    f->line_height = saved_frame.line_height;
    f->extra_line_spacing = saved_frame.extra_line_spacing;
    f->output_method = saved_frame.output_method;
  }
};

} // namespace

// Left to right: scroll bar on the left, fringe, margin, text, margin,
// fringe, each fringe outside or inside its margin; what does not fit is
// clipped to nothing.
TEST (WindowBox, AreasWithMarginsAndFringes)
{
  struct box_case
  {
    int width, left_margin, right_margin, left_fringe, right_fringe;
    bool outside;
    lisp_value scroll_bar;
    // Widths of the left margin, text, right margin and whole box, then
    // the left offsets of the same areas.
    int widths[4], offsets[4];
  };
  const box_case cases[] = {
    { 100, 2, 3, 8, 4, false, Qnil, { 2, 83, 3, 100 }, { 0, 10, 97, 0 } },
    { 100, 2, 3, 8, 4, true, Qnil, { 2, 83, 3, 100 }, { 8, 10, 93, 0 } },
    // A 6-pixel scroll bar on the left shifts everything and narrows the
    // whole box.
    { 100, 2, 3, 8, 4, true, Qleft, { 2, 77, 3, 94 }, { 14, 16, 93, 6 } },
    // Margins wider than the window: no text area, offsets at most the
    // window's width.
    { 10, 40, 40, 8, 4, false, Qnil, { 40, 0, 40, 10 }, { 0, 10, 10, 0 } },
  };
  for (const box_case &c : cases)
    {
      shaped_window s;
      s.f->column_width = 1;
      s.f->vertical_scroll_bar_type = 1;
      s.w->pseudo_window_p = false;
      s.w->pixel_width = c.width;
      s.w->left_margin_cols = c.left_margin;
      s.w->right_margin_cols = c.right_margin;
      s.w->left_fringe_width = c.left_fringe;
      s.w->right_fringe_width = c.right_fringe;
      s.w->fringes_outside_margins = c.outside;
      s.w->vertical_scroll_bar_type = c.scroll_bar;
      s.w->scroll_bar_width = 6;
      const row_area areas[] = { LEFT_MARGIN_AREA, TEXT_AREA, RIGHT_MARGIN_AREA, ANY_AREA };
      for (int i = 0; i < 4; i++)
        {
          EXPECT_EQ (window_box_width (s.w, areas[i]), c.widths[i]) << c.width << " area " << i;
          EXPECT_EQ (window_box_left_offset (s.w, areas[i]), c.offsets[i])
            << c.width << " outside " << c.outside << " area " << i;
          EXPECT_LE (window_box_right_offset (s.w, areas[i]), c.width);
          EXPECT_EQ (window_box_left (s.w, areas[i]),
                     frame_internal_border (s.f) + s.w->pixel_left + c.offsets[i]);
        }
    }
}

// On a text terminal a mode line not yet laid out is one line high; the
// text bottom keeps that measure, the text height does not, and a mode
// line laid out taller is read from the current matrix.
TEST (WindowBox, TextTerminalModeLineHeight)
{
  shaped_window s;
  ASSERT_FALSE (FRAME_WINDOW_P (s.f));
  ASSERT_TRUE (window_wants_mode_line (s.w));
  EXPECT_EQ (estimate_mode_line_height (s.f, MODE_LINE_ACTIVE_FACE_ID), 1);
  int bottom = s.w->pixel_height - window_bottom_divider_width (s.w)
               - window_scroll_bar_area_height (s.w);

  s.w->mode_line_height = -1;
  int height = window_box_height (s.w);
  EXPECT_EQ (s.w->mode_line_height, -1);
  EXPECT_EQ (window_text_bottom_y (s.w), bottom - 1);
  EXPECT_EQ (s.w->mode_line_height, 1);

  // A mode-line row of height 3 in the current matrix: the text height
  // reads it, the cache (1 now) keeps the text bottom where it was until
  // it is forgotten.
  adjust_frame_glyphs (s.f);
  glyph_matrix *m = s.w->current_matrix;
  ASSERT_TRUE (m && m->rows && m->nrows > 0);
  glyph_row *last = MATRIX_ROW (m, m->nrows - 1);
  glyph_row saved_row = *last;
  last->mode_line = true;
  last->height = 3;
  EXPECT_EQ (window_box_height (s.w), height);
  s.w->mode_line_height = -1;
  EXPECT_EQ (window_box_height (s.w), height - 2);
  EXPECT_EQ (window_text_bottom_y (s.w), bottom - 3);
  *last = saved_row;
}

// The buffer's line spacing (else its default, else the frame's) is added
// to the frame's line height, except on the initial frame; a float is a
// fraction of the line height, a negative or huge one adds nothing.
TEST (WindowBox, DefaultLineHeightWithLineSpacing)
{
  shaped_window s;
  s.f->line_height = 16;
  s.f->extra_line_spacing = 5;
  eval_string ("(set-window-buffer nil (set-buffer (get-buffer-create \"spacing\")))");
  struct spacing_case
  {
    int output_method;
    const char *setup;
    int height;
  };
  const spacing_case cases[] = {
    { 1, "(setq line-spacing 0.5)", 24 },
    { 1, "(setq line-spacing 3)", 19 },
    { 1, "(setq line-spacing -0.5)", 16 },
    { 1, "(setq line-spacing 1.0e30)", 16 },
    { 1, "(setq line-spacing (expt 2 40))", 16 },
    { 1, "(progn (kill-local-variable 'line-spacing) (set-default 'line-spacing 2))", 18 },
    { 1, "(set-default 'line-spacing nil)", 21 },
    { 0, "(setq line-spacing 3)", 16 },
  };
  for (const spacing_case &c : cases)
    {
      eval_string (c.setup);
      s.f->output_method = c.output_method;
      EXPECT_EQ (default_line_pixel_height (s.w), c.height) << c.setup;
    }
  eval_string ("(progn (kill-local-variable 'line-spacing) (set-default 'line-spacing nil))");
}

namespace
{

unsigned
brace_code (font_object *, int c)
{
  return c == '{' ? 7 : FONT_INVALID_CODE;
}

void
tall_brace_extents (font_object *, const unsigned *codes, int n, font_metrics *metrics)
{
  ASSERT_EQ (n, 1);
  ASSERT_EQ (codes[0], 7u);
  *metrics = font_metrics { 0, 9, 8, 11, 3 };
}

} // namespace

// A font no taller than three times its size gives its own height; a
// taller one gives the height of its left curly bracket plus 2, or its
// own when it has no such glyph.
TEST (WindowBox, NormalCharHeightOfTallFonts)
{
  static font_driver driver {};
  driver.encode_char = brace_code;
  driver.text_extents = tall_brace_extents;
  lisp_value obj = made_up_font_object (&driver);
  font_object *font = XFONT_OBJECT (obj);
  font->data.ascent = 20;
  font->data.descent = 10;
  EXPECT_EQ (normal_char_height (font, -1), 30);
  font->data.ascent = 25;
  EXPECT_EQ (normal_char_height (font, -1), 16);
  EXPECT_EQ (normal_char_height (font, 'a'), 35);
}
