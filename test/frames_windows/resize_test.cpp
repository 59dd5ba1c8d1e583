// Checking window size proposals, and frame size adjustment under the
// inhibit levels that may keep a frame's outer size.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames_windows/window.h"
#include "redisplay_output/redisplay.h"
#include "lisp_test.h"
#include "terminal_test.h"

namespace {

// A tree of plain windows on the selected frame: a parent with children
// of the given proposed sizes, or a leaf alone.
struct proposal
{
  bool horizontal_combination;
  int parent;
  std::vector<int> children;
};

lisp_value
build (const proposal &p)
{
  lisp_value parent = make_window ();
  struct window *pw = XWINDOW (parent);
  pw->frame = selected_frame;
  pw->new_pixel = make_fixnum (p.parent);
  pw->horizontal = p.horizontal_combination;
  lisp_value prev = Qnil;
  for (int size : p.children)
    {
      lisp_value c = make_window ();
      struct window *cw = XWINDOW (c);
      cw->frame = selected_frame;
      cw->parent = parent;
      cw->new_pixel = make_fixnum (size);
      cw->prev = prev;
      if (NILP (prev))
        pw->buffer = c;
      else
        XWINDOW (prev)->next = c;
      prev = c;
    }
  return parent;
}

TEST (WindowResizeCheck, TheWholeProposalMustFit)
{
  struct row
  {
    proposal tree;
    bool horizontal;
    bool fits;
  };
  // Text-terminal frames: a column and a line are one pixel each.
  const row rows[] = {
    { { false, 1, {} }, false, true },                 // a leaf of one line
    { { false, 0, {} }, false, false },                // of no line
    { { false, 2, {} }, true, true },                  // two columns
    { { false, 1, {} }, true, false },                 // one column
    { { false, 10, { 5, 5 } }, false, true },          // stacked heights add up
    { { false, 10, { 5, 4 } }, false, false },         // a pixel short
    { { false, 10, { 6, 5 } }, false, false },         // a pixel over
    { { false, 10, { 9, 0, 1 } }, false, false },      // a child of no line
    { { false, 80, { 80, 80 } }, true, true },         // across: each the parent's width
    { { false, 80, { 80, 79 } }, true, false },
    { { true, 80, { 40, 40 } }, true, true },          // side by side
    { { true, 80, { 79, 1 } }, true, false },          // a child of one column
    { { true, 24, { 24, 23 } }, false, false },
  };
  for (const row &r : rows)
    {
      lisp_value w = build (r.tree);
      EXPECT_EQ (window_resize_check (XWINDOW (w), r.horizontal), r.fits)
        << "parent " << r.tree.parent << " horizontal " << r.horizontal;
    }
}

class FrameSizeTest : public testing::Test
{
protected:
  void SetUp () override
  {
    f = XFRAME (selected_frame);
    Fmodify_frame_parameters (Qnil, Qnil);
    adjust_frame_size (f, 80, 24, 1, false, intern ("size"));
  }
  void TearDown () override
  {
    store_frame_param (selected_frame, intern ("min-width"), Qnil);
    adjust_frame_size (f, 80, 24, 1, false, intern ("size"));
  }
  struct frame *f = nullptr;
};

TEST_F (FrameSizeTest, ImpliedResizesKeepATextTerminalFrameUnlessBelowItsMinimum)
{
  ASSERT_EQ (f->text_cols, 80);
  ASSERT_EQ (f->text_lines, 24);
  for (int inhibit : { 2, 3, 4 })
    {
      adjust_frame_size (f, 100, 30, inhibit, false, intern ("font"));
      EXPECT_EQ (f->text_cols, 80) << inhibit;
      EXPECT_EQ (f->text_lines, 24) << inhibit;
      EXPECT_EQ (XWINDOW (f->root_window)->total_cols, 80) << inhibit;
    }
  // -1 keeps the present size even where a direction may change.
  store_frame_param (selected_frame, intern ("min-width"), make_fixnum (90));
  adjust_frame_size (f, -1, -1, 2, false, intern ("font"));
  EXPECT_EQ (f->text_cols, 90);
  EXPECT_EQ (f->text_lines, 24);
  EXPECT_EQ (XWINDOW (f->root_window)->total_cols, 90);
  EXPECT_EQ (XWINDOW (f->minibuffer_window)->total_cols, 90);
}

TEST_F (FrameSizeTest, AnExplicitResizeFollowsTheRequest)
{
  adjust_frame_size (f, 60, 20, 1, false, intern ("size"));
  EXPECT_EQ (f->text_cols, 60);
  EXPECT_EQ (f->text_lines, 20);
  EXPECT_EQ (f->total_lines, 20 + f->menu_bar_lines);
  struct window *r = XWINDOW (f->root_window), *m = XWINDOW (f->minibuffer_window);
  EXPECT_EQ (r->total_lines + m->total_lines, 20);
  EXPECT_EQ (m->top_line, r->top_line + r->total_lines);
  EXPECT_EQ (r->top_line, f->menu_bar_lines);
}

// A child frame that keeps its ratio in one dimension only follows its
// parent's size in that one and keeps its own size in the other (not its
// least one).
TEST_F (FrameSizeTest, AChildKeepingOneRatioKeepsItsOtherSize)
{
  for (const char *kind : { "height-only", "width-only" })
    {
      bool height_only = std::string (kind) == "height-only";
      lisp_value child = make_frame (true);
      struct frame *c = XFRAME (child);
      attach_to_selected_terminal (child);
      Vframe_list = Fcons (child, Vframe_list);
      store_frame_param (child, intern ("parent-frame"), selected_frame);
      store_frame_param (child, intern ("keep-ratio"), Fcons (intern (kind), Qt));
      int width = c->text_width, height = c->text_height;
      ASSERT_EQ (c->text_cols, 80);
      int old_width = f->pixel_width, old_height = f->pixel_height;
      if (height_only)
        adjust_frame_size (f, 80, 11, 1, false, intern ("size"));
      else
        adjust_frame_size (f, 50, 24, 1, false, intern ("size"));
      if (height_only)
        {
          EXPECT_EQ (c->text_width, width) << kind;
          EXPECT_EQ (c->text_height,
                     int (height * (double (f->pixel_height) / old_height) + 0.5)) << kind;
        }
      else
        {
          EXPECT_EQ (c->text_height, height) << kind;
          EXPECT_EQ (c->text_width, int (width * (double (f->pixel_width) / old_width) + 0.5))
            << kind;
        }
      EXPECT_EQ (XWINDOW (c->root_window)->total_cols, c->text_cols) << kind;

      delete_all_child_windows (c->root_window);
      detach_from_terminal (child);
      Vframe_list = Fdelq (child, Vframe_list);
      adjust_frame_size (f, 80, 24, 1, false, intern ("size"));
      check_all_windows ();
    }
}

// Changing the window tree, resizing it, and selecting another window all
// ask the next redisplay to look at every window: without that, only the
// selected window's line would be brought up to date, and a deleted
// window, or the cursor of the window selected, would stay on the screen.
TEST (WindowRedisplayMarks, TreeChangesAndSelectionReachRedisplay)
{
  if (NILP (Ffboundp (intern ("window--propose-current"))))
    for (const char *file : { "subr", "backquote", "simple", "window" })
      Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
  struct row
  {
    const char *setup, *change;
  };
  const row rows[] = {
    { "nil", "(split-window)" },
    { "(setq wrm-new (split-window))", "(select-window wrm-new)" },
    { "(setq wrm-new (split-window))", "(select-window wrm-new t)" },
    { "(setq wrm-new (split-window nil nil 'right))", "(delete-window wrm-new)" },
    { "(setq wrm-new (split-window))", "(delete-other-windows wrm-new)" },
    { "(progn (setq wrm-new (split-window nil 6))"
      "  (window--propose-current (frame-root-window) nil)"
      "  (set-window-new-pixel (frame-first-window) 8)"
      "  (set-window-new-pixel wrm-new (- (window-pixel-height wrm-new) 2)))",
      "(window-resize-apply nil nil)" },
  };
  for (const row &r : rows)
    {
      eval_string (r.setup);
      windows_or_buffers_changed = 0;
      eval_string (r.change);
      EXPECT_NE (windows_or_buffers_changed, 0) << r.change;
      eval_string ("(delete-other-windows (frame-first-window))");
    }
}

}  // namespace
