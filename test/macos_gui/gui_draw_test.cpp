// The drawing slots of the GUI's redisplay table on a frame of a private
// Xvfb, read back from the frame's back buffer: scrolling runs, fringe
// bitmaps, the cursor's outlines and bars, window dividers and the
// internal border.

#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_draw.h"
#include "redisplay_output/xdisp_phys_cursor.h"
#include "back_buffer_pixels.h"
#include "xvfb_server.h"

namespace {

constexpr unsigned long RED = 0xff0000, GREEN = 0x00ff00, BLUE = 0x0000ff;
constexpr unsigned long YELLOW = 0xffff00, CYAN = 0x00ffff, MAGENTA = 0xff00ff;

const xvfb_server &
draw_server ()
{
  static xvfb_server server;
  return server;
}

class GuiDrawTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (draw_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    // Another test of the binary may have loaded the library without faces.
    if (NILP (Ffboundp (intern ("make-face"))))
      for (const char *file : { "subr", "backquote", "simple", "window", "faces" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    ASSERT_NE (ns_term_init (build_string (draw_server ().name ().c_str ())), nullptr);
    lisp_value frame = Fx_create_frame (eval_string (
      "'((name . \"D\") (font . \"DejaVu Sans Mono-12\") (width . 40) (height . 10)"
      " (menu-bar-lines . 0) (tool-bar-lines . 0) (internal-border-width . 0)"
      " (foreground-color . \"Black\") (background-color . \"White\"))"));
    f = XFRAME (frame);
    w = XWINDOW (f->root_window);
    ASSERT_NE (ns_back_buffer (f), nullptr);
    // Drawing inside an update: nothing is shown, the buffer is read.
    ns_updating_frame = f;
    fill (0, 0, f->pixel_width, f->pixel_height, BLUE);
  }

  void TearDown () override { ns_updating_frame = nullptr; }

  void fill (int x, int y, int width, int height, unsigned long pixel)
  {
    native_rectangle r = { double (x), double (y), double (width), double (height) };
    cairo_t *cr = ns_focus (f, &r, 1);
    ns_set_source_pixel (cr, pixel);
    cairo_paint (cr);
    ns_unfocus (f, cr);
  }

  // The RGB values of the back buffer's rectangle, row by row.
  std::vector<unsigned long> pixels (int x, int y, int width, int height)
  {
    return back_buffer_pixels (f, x, y, width, height);
  }

  unsigned long pixel (int x, int y) { return pixels (x, y, 1, 1)[0]; }

  struct frame *f = nullptr;
  struct window *w = nullptr;
};

// ---- Scrolling ----

TEST_F (GuiDrawTest, ScrollRunsCopyRowsAndStopAtTheWindowBottom)
{
  int x, y, width, height;
  window_box (w, ANY_AREA, &x, &y, &width, &height);
  int top = window_top_edge_y (w);
  ASSERT_GT (height, 40);
  fill (x, top + 10, width, 5, RED);

  // Rows 10..14 move down to 30..34, overlapping nothing they still need.
  row_run down = { .to_y = 30, .from_y = 10, .to_row = 0, .from_row = 0, .height = 5, .row_count = 1 };
  ns_scroll_run (w, &down);
  EXPECT_EQ (pixel (x + 3, top + 30), RED);
  EXPECT_EQ (pixel (x + 3, top + 34), RED);
  EXPECT_EQ (pixel (x + 3, top + 35), BLUE);

  // An overlapping move up reads the rows as they were.
  fill (x, top + 20, width, 10, GREEN);
  fill (x, top + 25, width, 5, YELLOW);
  row_run up = { .to_y = 15, .from_y = 20, .to_row = 0, .from_row = 0, .height = 10, .row_count = 1 };
  ns_scroll_run (w, &up);
  EXPECT_EQ (pixel (x + 3, top + 15), GREEN);
  EXPECT_EQ (pixel (x + 3, top + 19), GREEN);
  EXPECT_EQ (pixel (x + 3, top + 20), YELLOW);
  EXPECT_EQ (pixel (x + 3, top + 24), YELLOW);

  // A run whose destination starts at the window's bottom is clipped to
  // height 0 and leaves the screen untouched.
  std::vector<unsigned long> before = pixels (x, y, width, height);
  int bottom = y + height - top;
  for (row_run run : { row_run { bottom, 10, 0, 0, 20, 1 }, row_run { 10, bottom + 5, 0, 0, 20, 1 } })
    {
      ns_scroll_run (w, &run);
      EXPECT_EQ (pixels (x, y, width, height), before) << run.from_y << " -> " << run.to_y;
    }
}

// ---- Fringe bitmaps ----

TEST_F (GuiDrawTest, FringeBitmapsPutTheHighestBitLeftAndTakeTheirColours)
{
  // Width 5: row 0 is X...X, row 1 .XX.., row 2 ....X.
  unsigned short bits[] = { 0x11, 0x0c, 0x01 };
  constexpr int number = 1000;
  ns_define_fringe_bitmap (number, bits, 3, 5);
  const char *shape[] = { "X...X", ".XX..", "....X" };

  face fc = *FACE_FROM_ID (f, DEFAULT_FACE_ID);
  fc.foreground = RED;
  fc.background = GREEN;
  FRAME_NS_OUTPUT (f)->cursor_color = ns_color_from_pixel (MAGENTA);
  int left = window_box_left (w, ANY_AREA);
  glyph_row row {};
  row.y = 0;
  row.visible_height = row.height = 20;
  int top = window_top_edge_y (w);

  struct
  {
    bool is_cursor, is_overlay;
    unsigned long set, clear;
  } cases[] = {
    { false, false, RED, GREEN },
    { true, false, MAGENTA, GREEN },
    { true, true, GREEN, BLUE },   // an overlay leaves what is under it
    { false, true, RED, BLUE },
  };
  for (const auto &c : cases)
    {
      fill (0, 0, f->pixel_width, f->pixel_height, BLUE);
      fringe_bitmap_params p {};
      p.bitmap = number;
      p.width = 5;
      p.height = 3;
      p.x = left + 2;
      p.y = top + 4;
      p.clear_x = -1;
      p.is_cursor = c.is_cursor;
      p.is_overlay = c.is_overlay;
      p.face = &fc;
      ns_draw_fringe_bitmap (w, &row, &p);
      for (int i = 0; i < 3; i++)
        for (int col = 0; col < 5; col++)
          EXPECT_EQ (pixel (p.x + col, p.y + i), shape[i][col] == 'X' ? c.set : c.clear)
            << "cursor " << c.is_cursor << " overlay " << c.is_overlay << " at " << col << "," << i;
      EXPECT_EQ (pixel (p.x + 5, p.y), BLUE);
      EXPECT_EQ (pixel (p.x, p.y + 3), BLUE);
    }

  // Skipped rows are not drawn: the part shown starts at bitmap row 1.
  fill (0, 0, f->pixel_width, f->pixel_height, BLUE);
  fringe_bitmap_params p {};
  p.bitmap = number;
  p.width = 5;
  p.height = 2;
  p.skip_rows = 1;
  p.x = left + 2;
  p.y = top + 4;
  p.clear_x = -1;
  p.face = &fc;
  ns_draw_fringe_bitmap (w, &row, &p);
  for (int i = 0; i < 2; i++)
    for (int col = 0; col < 5; col++)
      EXPECT_EQ (pixel (p.x + col, p.y + i), shape[i + 1][col] == 'X' ? RED : GREEN);
  EXPECT_EQ (pixel (p.x, p.y - 1), BLUE);

  // A destroyed number the fringe table does not know draws only the
  // cleared background.
  ns_destroy_fringe_bitmap (number);
  fill (0, 0, f->pixel_width, f->pixel_height, BLUE);
  p.skip_rows = 0;
  p.height = 3;
  ns_draw_fringe_bitmap (w, &row, &p);
  for (int col = 0; col < 5; col++)
    EXPECT_EQ (pixel (p.x + col, p.y), GREEN);
}

TEST_F (GuiDrawTest, ALispBitmapRedefinedDrawsItsNewRows)
{
  face fc = *FACE_FROM_ID (f, DEFAULT_FACE_ID);
  fc.foreground = RED;
  fc.background = GREEN;
  glyph_row row {};
  row.visible_height = row.height = 20;
  fringe_bitmap_params p {};
  p.width = 4;
  p.height = 1;
  p.x = window_box_left (w, ANY_AREA) + 2;
  p.y = window_top_edge_y (w) + 4;
  p.clear_x = -1;
  p.face = &fc;

  // The back end learns the bitmap when it first draws it, and forgets
  // it when Lisp defines it again.
  for (auto [definition, expected] :
       { std::pair { "[#b1100]", std::vector<unsigned long> { RED, RED, GREEN, GREEN } },
         { "[#b0011]", std::vector<unsigned long> { GREEN, GREEN, RED, RED } } })
    {
      eval_string ((std::string ("(define-fringe-bitmap 'gui-draw-test--bitmap ") + definition
                    + " 1 4)").c_str ());
      p.bitmap = int (XFIXNUM (Fget (intern ("gui-draw-test--bitmap"), intern ("fringe"))));
      ns_draw_fringe_bitmap (w, &row, &p);
      EXPECT_EQ (pixels (p.x, p.y, 4, 1), expected) << definition;
    }
}

// ---- The cursor ----

TEST_F (GuiDrawTest, CursorOutlinesAndBarsCoverTheirRectangles)
{
  FRAME_NS_OUTPUT (f)->cursor_color = ns_color_from_pixel (RED);
  // One row of two 7-pixel glyphs, 15 pixels high, at the window's top.
  glyph glyphs[2] {};
  for (glyph &g : glyphs)
    {
      g.type = CHAR_GLYPH;
      g.pixel_width = 7;
      g.ascent = 12;
      g.descent = 3;
    }
  glyph_row row {};
  row.area_start[TEXT_AREA] = glyphs;
  row.area_start[RIGHT_MARGIN_AREA] = row.area_start[LAST_AREA] = glyphs + 2;
  row.area_used[TEXT_AREA] = 2;
  row.enabled = true;
  row.ascent = 12;
  row.height = row.visible_height = 15;
  glyph_matrix matrix {};
  matrix.rows = &row;
  matrix.nrows = 1;
  glyph_matrix *saved = w->current_matrix;
  w->current_matrix = &matrix;
  int left = window_box_left (w, TEXT_AREA) + 7, top = window_top_edge_y (w);

  struct
  {
    cursor_kind kind;
    int width;
    bool right_to_left;
    const char *shape;   // the 9 x 15 pixels from (left - 1, top), row by row
  } cases[] = {
    { BAR_CURSOR, 2, false, ".XX......" },
    { BAR_CURSOR, 2, true, "......XX." },
    { BAR_CURSOR, 0, false, ".X......." },
    { HOLLOW_BOX_CURSOR, 0, false, ".XXXXXXX." },
    { HBAR_CURSOR, 2, false, "........." },
  };
  for (const auto &c : cases)
    {
      fill (0, 0, f->pixel_width, f->pixel_height, BLUE);
      glyphs[1].resolved_level = c.right_to_left ? 1 : 0;
      w->phys_cursor = { 1, 0, 7, 0 };
      ns_draw_window_cursor (w, &row, left, top, c.kind, c.width, true, true);
      EXPECT_EQ (w->phys_cursor_type, c.kind);
      EXPECT_TRUE (w->phys_cursor_on_p);
      // The top line, the middle line and the bottom line of the box.
      std::string top_line, middle, bottom;
      for (int i = -1; i < 8; i++)
        {
          top_line += pixel (left + i, top) == RED ? 'X' : '.';
          middle += pixel (left + i, top + 7) == RED ? 'X' : '.';
          bottom += pixel (left + i, top + 14) == RED ? 'X' : '.';
        }
      EXPECT_EQ (top_line, c.shape) << c.kind << " " << c.width;
      if (c.kind == HOLLOW_BOX_CURSOR)
        {
          EXPECT_EQ (middle, ".X.....X.");
          EXPECT_EQ (bottom, ".XXXXXXX.");
        }
      else if (c.kind == HBAR_CURSOR)
        {
          EXPECT_EQ (middle, ".........");
          EXPECT_EQ (bottom, ".XXXXXXX.");
          EXPECT_EQ (pixel (left, top + 12), BLUE);
          EXPECT_EQ (pixel (left, top + 13), RED);
        }
      else
        {
          EXPECT_EQ (middle, c.shape);
          EXPECT_EQ (bottom, c.shape);
          EXPECT_EQ (w->phys_cursor_width, std::max (c.width, 1));
        }
    }

  // No cursor draws nothing and records a width of 0; off draws nothing.
  fill (0, 0, f->pixel_width, f->pixel_height, BLUE);
  ns_draw_window_cursor (w, &row, left, top, NO_CURSOR, 0, true, true);
  EXPECT_EQ (w->phys_cursor_width, 0);
  w->phys_cursor_on_p = false;
  ns_draw_window_cursor (w, &row, left, top, BAR_CURSOR, 2, false, true);
  EXPECT_FALSE (w->phys_cursor_on_p);
  EXPECT_EQ (pixel (left, top), BLUE);
  w->current_matrix = saved;
}

// ---- Dividers and borders ----

TEST_F (GuiDrawTest, DividersUseTheirThreeFacesAndOneColourWhenNarrow)
{
  face *middle = FACE_FROM_ID (f, WINDOW_DIVIDER_FACE_ID);
  face *first = FACE_FROM_ID (f, WINDOW_DIVIDER_FIRST_PIXEL_FACE_ID);
  face *last = FACE_FROM_ID (f, WINDOW_DIVIDER_LAST_PIXEL_FACE_ID);
  middle->foreground = RED;
  first->foreground = GREEN;
  last->foreground = YELLOW;

  // Vertical: 4 wide, 20 high.
  ns_draw_window_divider (w, 10, 14, 5, 25);
  EXPECT_EQ (pixels (10, 10, 4, 1), (std::vector<unsigned long> { GREEN, RED, RED, YELLOW }));
  EXPECT_EQ (pixel (10, 5), GREEN);
  EXPECT_EQ (pixel (13, 24), YELLOW);
  EXPECT_EQ (pixel (14, 10), BLUE);
  // Horizontal: 20 wide, 3 high.
  ns_draw_window_divider (w, 30, 50, 5, 8);
  EXPECT_EQ (pixels (40, 5, 1, 3), (std::vector<unsigned long> { GREEN, RED, YELLOW }));
  // Width 2: one colour.
  ns_draw_window_divider (w, 60, 62, 5, 25);
  EXPECT_EQ (pixels (60, 5, 2, 20), std::vector<unsigned long> (40, RED));
  EXPECT_EQ (pixel (62, 10), BLUE);
}

TEST_F (GuiDrawTest, TheInternalBorderIsPaintedInItsFaceBands)
{
  face *border_face = FACE_FROM_ID (f, INTERNAL_BORDER_FACE_ID);
  border_face->background = CYAN;
  int saved = f->internal_border_width;
  f->internal_border_width = 3;
  int width = f->pixel_width, height = f->pixel_height;
  ns_clear_under_internal_border (f);
  f->internal_border_width = saved;

  for (auto [x, y] : { std::pair { 0, height / 2 }, { 2, height / 2 }, { width - 1, height / 2 },
                       { width - 3, height / 2 }, { width / 2, 0 }, { width / 2, 2 },
                       { width / 2, height - 1 }, { width / 2, height - 3 } })
    EXPECT_EQ (pixel (x, y), CYAN) << x << "," << y;
  for (auto [x, y] : { std::pair { 3, height / 2 }, { width - 4, height / 2 }, { width / 2, 3 },
                       { width / 2, height - 4 } })
    EXPECT_EQ (pixel (x, y), BLUE) << x << "," << y;
}

TEST_F (GuiDrawTest, VerticalBordersAndShiftedGlyphs)
{
  FACE_FROM_ID (f, VERTICAL_BORDER_FACE_ID)->foreground = MAGENTA;
  ns_draw_vertical_window_border (w, 20, 5, 15);
  EXPECT_EQ (pixels (19, 5, 3, 1), (std::vector<unsigned long> { BLUE, MAGENTA, BLUE }));
  EXPECT_EQ (pixel (20, 14), MAGENTA);
  EXPECT_EQ (pixel (20, 15), BLUE);

  // Inserting moves the glyphs right over what was there.
  fill (40, 40, 5, 5, RED);
  fill (45, 40, 5, 5, GREEN);
  ns_shift_glyphs_for_insert (f, 40, 40, 10, 5, 3);
  EXPECT_EQ (pixels (42, 42, 10, 1),
             (std::vector<unsigned long> { RED, RED, RED, RED, RED, RED, GREEN, GREEN, GREEN,
                                           GREEN }));
}

// ---- Focusing ----

TEST_F (GuiDrawTest, EachFocusStartsUnclippedFromCairosDefaultsAndIsCountedAsDrawn)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  o->drawn = { 0, 0, 0, 0 };

  // A focus that changes its context's state leaves none of it behind.
  native_rectangle left = { 0, 0, 10, 10 };
  cairo_t *cr = ns_focus (f, &left, 1);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle (cr, 0, 0, 5, 5);  // a path left unfilled
  ns_set_source_pixel (cr, RED);
  cairo_paint (cr);
  ns_unfocus (f, cr);
  EXPECT_EQ (pixel (9, 9), RED);
  EXPECT_EQ (pixel (10, 10), BLUE);

  native_rectangle right = { 20, 0, 10, 10 };
  cr = ns_focus (f, &right, 1);
  // Over, not source: half-transparent green over blue.  Clipped to its
  // own rectangle alone: neither the first clip nor the path left behind
  // widen it.
  cairo_set_source_rgba (cr, 0, 1, 0, 0.5);
  cairo_paint (cr);
  ns_unfocus (f, cr);
  EXPECT_EQ (pixel (2, 2), RED);
  EXPECT_EQ (pixel (9, 9), RED);
  unsigned long mixed = pixel (25, 5);
  EXPECT_GT (mixed & 0xFF, 0x60u);
  EXPECT_GT ((mixed >> 8) & 0xFF, 0x60u);

  // A focus inside another is clipped to its own rectangles only, and
  // the outer one draws on afterwards as before.
  native_rectangle top = { 0, 30, 10, 10 }, bottom = { 0, 50, 10, 10 };
  cairo_t *outer = ns_focus (f, &top, 1);
  cairo_set_operator (outer, CAIRO_OPERATOR_SOURCE);
  cairo_t *inner = ns_focus (f, &bottom, 1);
  ns_set_source_pixel (inner, YELLOW);
  cairo_paint (inner);
  ns_unfocus (f, inner);
  ns_set_source_pixel (outer, CYAN);
  cairo_paint (outer);
  ns_unfocus (f, outer);
  EXPECT_EQ (pixel (5, 55), YELLOW);
  EXPECT_EQ (pixel (5, 35), CYAN);
  EXPECT_EQ (pixel (5, 45), BLUE);

  // What may have been drawn is to be shown: the union of the clips.
  EXPECT_EQ (o->drawn.x0, 0);
  EXPECT_EQ (o->drawn.y0, 0);
  EXPECT_EQ (o->drawn.x1, 30);
  EXPECT_EQ (o->drawn.y1, 60);
}

}  // namespace
