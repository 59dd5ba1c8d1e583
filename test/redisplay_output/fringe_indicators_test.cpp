// Which bitmaps the rows of a graphical window show in their fringes:
// the indicator lists with their buffer-local overrides and defaults,
// the buffer's boundaries, and the marks that tell the update which
// rows' fringes to draw again.

#include <gtest/gtest.h>

#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "gui_terminal.h"
#include "redisplay_output/fringe.h"

namespace
{

class FringeIndicatorTest : public GuiTerminalTest
{
protected:
  void SetUp () override
  {
    GuiTerminalTest::SetUp ();
    const char *names[] = { "question-mark", "exclamation-mark", "left-arrow", "right-arrow",
                            "up-arrow", "down-arrow", "left-curly-arrow", "right-curly-arrow",
                            "large-circle", "left-triangle", "right-triangle", "top-left-angle",
                            "top-right-angle", "bottom-left-angle", "bottom-right-angle",
                            "left-bracket", "right-bracket" };
    for (int n = 1; const char *name : names)
      Fput (intern (name), intern ("fringe"), make_fixnum (n++));
    saved_default = buffer_defaults.fringe_indicator_alist;
    buffer_defaults.fringe_indicator_alist = eval_string (
      "'((truncation left-arrow right-arrow) (continuation left-curly-arrow right-curly-arrow)"
      "  (top top-left-angle top-right-angle)"
      "  (bottom bottom-left-angle bottom-right-angle top-right-angle top-left-angle)"
      "  (top-bottom left-bracket right-bracket top-right-angle top-left-angle)"
      "  (up . up-arrow) (down . down-arrow) (overlay-arrow . right-triangle))");
    w = XWINDOW (f->root_window);
    b = XBUFFER (w->buffer);
    saved_own = b->fringe_indicator_alist;
    saved_boundaries = b->indicate_buffer_boundaries;
    b->fringe_indicator_alist = buffer_defaults.fringe_indicator_alist;
    w->left_fringe_width = w->right_fringe_width = 8;
    w->mode_line_height = w->header_line_height = w->tab_line_height = 20;
    adjust_frame_glyphs (f);
  }

  void TearDown () override
  {
    buffer_defaults.fringe_indicator_alist = saved_default;
    b->fringe_indicator_alist = saved_own;
    b->indicate_buffer_boundaries = saved_boundaries;
    free_glyphs (f);
    GuiTerminalTest::TearDown ();
  }

  // Desired row VPOS, 20 pixels high, showing positions FROM .. TO.
  glyph_row *
  row_at (int vpos, int64_t from, int64_t to)
  {
    glyph_row *row = MATRIX_ROW (w->desired_matrix, vpos);
    prepare_desired_row (w, row, false);
    row->y = 20 * vpos;
    row->height = row->visible_height = 20;
    row->min_pos = { from, from };
    row->max_pos = { to, to };
    row->displays_text = true;
    return row;
  }

  int
  bitmap (const char *name)
  {
    return lookup_fringe_bitmap (intern (name));
  }

  struct window *w = nullptr;
  struct buffer *b = nullptr;
  lisp_value saved_default = Qnil, saved_own = Qnil, saved_boundaries = Qnil;
};

} // namespace

// Truncation and continuation take the side's entry of the list; a
// buffer's own entry wins, nil shows nothing, and t in a place defers to
// the default value.
TEST_F (FringeIndicatorTest, IndicatorListsChooseEachSidesBitmap)
{
  struct
  {
    const char *own;          // the buffer's own list; null: the default
    const char *indicator;
    bool right_p;
    const char *expected;     // null: no bitmap
  } cases[] = {
    { nullptr, "truncation", false, "left-arrow" },
    { nullptr, "truncation", true, "right-arrow" },
    { nullptr, "overlay-arrow", false, "right-triangle" },
    { "((truncation nil))", "truncation", true, nullptr },
    { "((truncation nil))", "truncation", false, nullptr },
    { "((truncation . up-arrow))", "truncation", true, "up-arrow" },
    { "((continuation t large-circle))", "continuation", false, "left-curly-arrow" },
    { "((continuation t large-circle))", "continuation", true, "large-circle" },
    { "((continuation t t))", "continuation", true, "right-curly-arrow" },
    { "((up . down-arrow))", "truncation", false, "left-arrow" },
    { "((truncation no-such-bitmap x))", "truncation", false, nullptr },
    { "((truncation . 7))", "truncation", false, nullptr },
  };
  for (const auto &c : cases)
    {
      b->fringe_indicator_alist = c.own ? eval_string ((std::string ("'") + c.own).c_str ())
                                        : buffer_defaults.fringe_indicator_alist;
      EXPECT_EQ (get_logical_fringe_bitmap (w, intern (c.indicator), c.right_p, false),
                 c.expected ? bitmap (c.expected) : 0)
        << (c.own ? c.own : "default") << " " << c.indicator << " right " << c.right_p;
    }

  // A partial row takes the partial bitmaps, the default's when the
  // buffer's list has none.
  b->fringe_indicator_alist = eval_string ("'((bottom left-arrow right-arrow))");
  EXPECT_EQ (get_logical_fringe_bitmap (w, intern ("bottom"), false, true),
             bitmap ("top-right-angle"));
  EXPECT_EQ (get_logical_fringe_bitmap (w, intern ("bottom"), false, false), bitmap ("left-arrow"));
}

// Rows show truncation on their truncated side and continuation where
// the line goes on; a user bitmap comes first.  Unchanged rows are not
// marked again.
TEST_F (FringeIndicatorTest, RowsTakeTheirIndicatorsAndMarkChanges)
{
  glyph_row *r0 = row_at (0, 1, 10);
  r0->truncated_right = true;
  glyph_row *r1 = row_at (1, 10, 20);
  r1->continued = true;
  glyph_row *r2 = row_at (2, 20, 30);
  r2->continuation_width = 5;
  r2->left_user_fringe_bitmap = unsigned (bitmap ("large-circle"));

  EXPECT_FALSE (update_window_fringes (w, true));
  EXPECT_EQ ((std::vector<int>{ int (r0->left_fringe_bitmap), int (r0->right_fringe_bitmap),
                                int (r1->left_fringe_bitmap), int (r1->right_fringe_bitmap),
                                int (r2->left_fringe_bitmap), int (r2->right_fringe_bitmap) }),
             (std::vector<int>{ 0, bitmap ("right-arrow"), 0, bitmap ("right-curly-arrow"),
                                bitmap ("large-circle"), 0 }));
  EXPECT_TRUE (r0->redraw_fringes);

  // Once the rows are on the screen, a second pass finds nothing to
  // draw again.
  glyph_matrix *current = w->current_matrix;
  for (int vpos = 0; vpos < 3; vpos++)
    make_current (w->desired_matrix, current, vpos);
  for (int vpos = 0; vpos < w->desired_matrix->nrows; vpos++)
    MATRIX_ROW (w->desired_matrix, vpos)->enabled = false;
  EXPECT_EQ (int (MATRIX_ROW (current, 1)->right_fringe_bitmap), bitmap ("right-curly-arrow"));
  for (int i = 0; i < current->nrows; i++)
    MATRIX_ROW (current, i)->redraw_fringes = false;
  EXPECT_FALSE (update_window_fringes (w, false));

  // Without a left fringe nothing is chosen for it.
  w->left_fringe_width = 0;
  EXPECT_TRUE (update_window_fringes (w, false));
  EXPECT_EQ (int (MATRIX_ROW (current, 2)->left_fringe_bitmap), 0);
}

// `left' puts the buffer's boundaries and the arrows on the left: the
// first row of the text gets the top angle unless the text is one row,
// which gets the bracket; a window scrolled into the text shows the arrow.
TEST_F (FringeIndicatorTest, BufferBoundariesMarkTheFirstAndLastRows)
{
  b->indicate_buffer_boundaries = intern ("left");
  struct buffer *old = current_buffer;
  set_buffer_internal (b);
  lisp_value text = build_string ("0123456789");
  Finsert (1, &text);
  set_buffer_internal (old);
  ptrdiff_t begv = BUF_BEGV (b), zv = BUF_ZV (b);

  glyph_row *only = row_at (0, begv, zv);
  update_window_fringes (w, true);
  EXPECT_EQ (int (only->left_fringe_bitmap), bitmap ("left-bracket"));

  // Scrolled past the start: the arrow up instead.
  only = row_at (0, begv + 1, zv - 1);
  update_window_fringes (w, true);
  EXPECT_TRUE (only->indicate_top_line);
  EXPECT_EQ (int (only->left_fringe_bitmap), bitmap ("up-arrow"));
  EXPECT_EQ (int (only->right_fringe_bitmap), 0);

  // t: the boundaries on the left, no arrows.
  b->indicate_buffer_boundaries = Qt;
  update_window_fringes (w, true);
  EXPECT_EQ (int (only->left_fringe_bitmap), 0);

  set_buffer_internal (b);
  Ferase_buffer ();
  set_buffer_internal (old);
}
