// The part of a window under a frame pixel on a window-system frame, the
// parts of a child frame's internal border, and where the pointer goes
// for a character cell.

#include <gtest/gtest.h>

#include "frames_windows/frame_select.h"
#include "frames_windows/window_coords.h"
#include "lisp_test.h"
#include "terminal_test.h"

namespace {

// A frame with window-system pixels: W (200 x 100 at 0, 0) and its right
// neighbour N (100 wide) above a mini-window; columns 8 pixels wide,
// lines (and so mode lines) 16 high, fringes 8, a right scroll bar 16,
// dividers 2, and a left margin of two columns in W.
class PixelFrameTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (!FRAMEP (selected_frame))
      make_initial_frame ();
    frame = make_frame (true);
    f = XFRAME (frame);
    attach_to_selected_terminal (frame);
    f->output_method = 5;
    f->column_width = 8;
    f->line_height = 16;
    f->right_divider_width = f->bottom_divider_width = 2;
    f->left_fringe_width = f->right_fringe_width = 8;
    f->vertical_scroll_bar_type = 2;
    f->config_scroll_bar_width = 16;
    f->pixel_width = 300;
    f->pixel_height = 116;
    lisp_value root = f->root_window, mini = f->minibuffer_window;
    struct window *r = XWINDOW (root), *m = XWINDOW (mini);
    r->pixel_width = m->pixel_width = 300;
    r->pixel_height = 100;
    m->pixel_top = 100;
    m->pixel_height = 16;
    Fset_window_new_pixel (root, make_fixnum (200), Qnil);
    n_window = Fsplit_window_internal (root, make_fixnum (100), intern ("right"), Qnil);
    w_window = root;
    w = XWINDOW (w_window);
    w->left_margin_cols = 2;
    Fset_window_parameter (w_window, intern ("mode-line-format"), build_string ("x"));
  }

  void TearDown () override
  {
    delete_all_child_windows (f->root_window);
    detach_from_terminal (frame);
    check_all_windows ();
  }

  lisp_value frame = Qnil, w_window = Qnil, n_window = Qnil;
  struct frame *f = nullptr;
  struct window *w = nullptr;
};

struct part_row
{
  int x, y;
  window_part_code part;
};

void
expect_parts (struct window *w, std::initializer_list<part_row> rows)
{
  for (const part_row &r : rows)
    EXPECT_EQ (coordinates_in_window (w, r.x, r.y), r.part) << "at " << r.x << ", " << r.y;
}

TEST_F (PixelFrameTest, EachPartOfAWindow)
{
  ASSERT_EQ (XWINDOW (n_window)->pixel_left, 200);
  expect_parts (w, {
    { 199, 99, PART_BOTTOM_DIVIDER },   // also the right divider's end
    { 199, 50, PART_RIGHT_DIVIDER },
    { 190, 50, PART_VERTICAL_SCROLL_BAR },
    { 50, 90, PART_MODE_LINE },
    { 10, 50, PART_LEFT_MARGIN },
    { 20, 50, PART_LEFT_FRINGE },
    { 178, 50, PART_RIGHT_FRINGE },
    { 100, 50, PART_TEXT },
    { 200, 50, PART_NOTHING },
    { 50, 100, PART_NOTHING },
  });
}

TEST_F (PixelFrameTest, FringesOutsideTheMarginsComeFirst)
{
  w->fringes_outside_margins = true;
  expect_parts (w, { { 4, 50, PART_LEFT_FRINGE }, { 10, 50, PART_LEFT_MARGIN },
                     { 23, 50, PART_LEFT_MARGIN }, { 24, 50, PART_TEXT } });
}

TEST_F (PixelFrameTest, TheBorderWinsNearTheSideOfAModeLineWithoutDividers)
{
  f->right_divider_width = 0;
  f->vertical_scroll_bar_type = 0;
  expect_parts (w, { { 195, 90, PART_VERTICAL_BORDER }, { 190, 90, PART_MODE_LINE },
                     { 195, 50, PART_VERTICAL_BORDER }, { 190, 50, PART_TEXT } });
  // A hidden mode line leaves its rows to the text.
  Fset_window_parameter (w_window, intern ("mode-line-format"), intern ("none"));
  w->mode_line_height = -1;
  expect_parts (w, { { 50, 90, PART_TEXT } });
}

TEST_F (PixelFrameTest, TheSearchFindsTheWindowAndItsPart)
{
  window_part_code part = PART_NOTHING;
  EXPECT_TRUE (EQ (window_from_coordinates (f, 250, 50, &part, false, true, false), n_window));
  EXPECT_EQ (part, PART_TEXT);
  EXPECT_TRUE (EQ (window_from_coordinates (f, 10, 110, &part, false, false, false),
                   f->minibuffer_window));
  part = PART_MODE_LINE;
  EXPECT_TRUE (NILP (window_from_coordinates (f, 10, 500, &part, false, false, false)));
  EXPECT_EQ (part, PART_MODE_LINE);
  EXPECT_TRUE (EQ (Fwindow_at (make_fixnum (1), make_float (2.5), frame), w_window));
}

TEST_F (PixelFrameTest, XRelativeToEachPart)
{
  struct { window_part_code part; int x, want; } rows[] = {
    { PART_TEXT, 100, 76 },         // the text starts after margin and fringe
    { PART_LEFT_MARGIN, 10, 10 },
    { PART_LEFT_FRINGE, 20, 20 },
    { PART_RIGHT_FRINGE, 178, 170 },
    { PART_MODE_LINE, 50, 50 },
    { PART_RIGHT_DIVIDER, 199, 0 },
  };
  for (auto &r : rows)
    EXPECT_EQ (window_relative_x_coord (w, r.part, r.x), r.want) << int (r.part);
  // A right margin of 8 pixels ends at the box's right edge, 182.
  w->right_margin_cols = 1;
  EXPECT_EQ (coordinates_in_window (w, 181, 50), PART_RIGHT_MARGIN);
  EXPECT_EQ (window_relative_x_coord (w, PART_RIGHT_MARGIN, 181), 8);
  EXPECT_EQ (window_relative_x_coord (w, PART_RIGHT_MARGIN, 174), 1);
}

TEST_F (PixelFrameTest, ThePointerGoesToTheMiddleOfACell)
{
  f->internal_border_width = 2;
  f->menu_bar_lines = 1;
  int x, y;
  mouse_cell_pixel (f, 0, 0, &x, &y);
  EXPECT_EQ (x, 6);
  EXPECT_EQ (y, 8);       // the menu bar's row has no border above it
  mouse_cell_pixel (f, 2, 3, &x, &y);
  EXPECT_EQ (x, 2 + 16 + 4);
  EXPECT_EQ (y, 2 + 48 + 8);
  mouse_cell_pixel (f, 1000000, -1000000, &x, &y);
  EXPECT_EQ (x, f->pixel_width);
  EXPECT_EQ (y, 0);
  f->internal_border_width = 0;
  f->menu_bar_lines = 0;
}

TEST (InternalBorder, PartsOfAChildFramesBorder)
{
  if (!FRAMEP (selected_frame))
    make_initial_frame ();
  lisp_value frame = make_frame (true);
  struct frame *f = XFRAME (frame);
  f->pixel_width = 100;
  f->pixel_height = 60;
  f->internal_border_width = 2;
  f->line_height = 10;
  struct { int x, y, part; } rows[] = {
    { 50, 1, 3 }, { 30, 1, 3 }, { 5, 1, 2 }, { 95, 1, 4 }, { 1, 30, 1 }, { 99, 30, 5 },
    { 5, 30, 0 }, { 1, 55, 8 }, { 99, 5, 4 }, { 99, 55, 6 }, { 50, 59, 7 }, { 5, 59, 8 },
    { 50, 30, 0 }, { 10, 1, 2 }, { 11, 1, 3 }, { 50, 58, 7 }, { 50, 57, 0 }, { 1, 10, 2 },
    { 1, 11, 1 },
  };
  for (auto &r : rows)
    EXPECT_EQ (int (frame_internal_border_part (f, r.x, r.y)), r.part)
      << "at " << r.x << ", " << r.y;
  delete_all_child_windows (f->root_window);
  check_all_windows ();
}

}  // namespace
