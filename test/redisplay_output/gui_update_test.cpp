// Graphical frames' window-based matrices and their screen update, on a
// window-system terminal whose redisplay interface records every call:
// rows that own their glyphs, the tab bar's pseudo window, reallocation
// when a window changes, and an update that writes only what changed, in
// the order the back end relies on.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "frames_windows/window.h"
#include "gui_terminal.h"
#include "redisplay_output/display.h"
#include "redisplay_output/redisplay_interface.h"

namespace
{

constexpr int GLYPH_WIDTH = 10;

std::vector<std::string> calls;

std::string
num (int n)
{
  return std::to_string (n);
}

void
record_write (struct window *w, glyph_row *, glyph *start, row_area area, int len)
{
  calls.push_back ("write " + num (w->output_cursor.vpos) + " " + num (area) + " x"
                   + num (w->output_cursor.x) + " " + std::string (1, char (start->u.ch)) + " "
                   + num (len));
  for (int i = 0; i < len; i++)
    w->output_cursor.x += start[i].pixel_width;
  w->output_cursor.hpos += len;
}

void
record_clear (struct window *w, glyph_row *, row_area area, int to_x)
{
  calls.push_back ("clear " + num (w->output_cursor.vpos) + " " + num (area) + " x"
                   + num (w->output_cursor.x) + " to " + num (to_x));
}

void
record_after_line (struct window *w, glyph_row *row)
{
  calls.push_back ("after " + num (MATRIX_ROW_VPOS (row, w->desired_matrix)));
}

void record_window_begin (struct window *) { calls.push_back ("begin"); }
void record_window_end (struct window *, bool, bool) { calls.push_back ("end"); }
void record_update_begin (struct frame *) { calls.push_back ("update-begin"); }
void record_update_end (struct frame *) { calls.push_back ("update-end"); }
void no_overhangs (const glyph *, struct frame *, int *left, int *right) { *left = *right = 0; }

class GuiUpdateTest : public GuiTerminalTest
{
protected:
  void SetUp () override
  {
    GuiTerminalTest::SetUp ();
    rif.write_glyphs = record_write;
    rif.clear_end_of_line = record_clear;
    rif.after_update_window_line = record_after_line;
    rif.update_window_begin = record_window_begin;
    rif.update_window_end = record_window_end;
    rif.get_glyph_overhangs = no_overhangs;
    t->update_begin_hook = record_update_begin;
    t->update_end_hook = record_update_end;
    w = XWINDOW (f->root_window);
    // The lines' heights as measured, so that nothing asks the faces.
    w->mode_line_height = w->header_line_height = w->tab_line_height = 20;
    adjust_frame_glyphs (f);
    calls.clear ();
  }

  void TearDown () override
  {
    free_glyphs (f);
    GuiTerminalTest::TearDown ();
  }

  // Lay TEXT out by hand in desired row VPOS of W at Y: glyphs of 10
  // pixels, the row 20 high.
  glyph_row *
  lay_out (int vpos, int y, const std::string &text, bool mode_line = false)
  {
    glyph_row *row = MATRIX_ROW (w->desired_matrix, vpos);
    prepare_desired_row (w, row, mode_line);
    for (size_t i = 0; i < text.size (); i++)
      {
        glyph g = space_glyph;
        g.u.ch = unsigned (text[i]);
        g.pixel_width = GLYPH_WIDTH;
        g.charpos = int64_t (i + 1);
        row->area_start[TEXT_AREA][i] = g;
      }
    row->area_used[TEXT_AREA] = int16_t (text.size ());
    row->y = y;
    row->height = row->ink_height = row->visible_height = 20;
    row->ascent = row->ink_ascent = 15;
    row->row_width = int (text.size ()) * GLYPH_WIDTH;
    row->mode_line = row->full_width = mode_line;
    row->displays_text = true;
    row->contents_hash = 0;
    return row;
  }

  // Run the frame's update with W to be updated; the calls it made.
  std::vector<std::string>
  update ()
  {
    calls.clear ();
    w->must_be_updated_p = true;
    update_frame (f, true, false);
    return calls;
  }

  std::string
  current_text (int vpos)
  {
    glyph_row *row = MATRIX_ROW (w->current_matrix, vpos);
    std::string s;
    for (int i = 0; i < row->area_used[TEXT_AREA]; i++)
      s += char (row->area_start[TEXT_AREA][i].u.ch);
    return s;
  }

  struct window *w = nullptr;
};

using strings = std::vector<std::string>;

} // namespace

// Every window of a graphical frame has two matrices of its own, with no
// pool and no frame matrix; each row owns a glyph array of the matrix's
// width, apart from every other row's.  The size follows the display's
// smallest glyph: none was opened here, so one pixel.
TEST_F (GuiUpdateTest, WindowsOwnTheirMatricesAndEachRowItsGlyphs)
{
  EXPECT_EQ (f->desired_matrix, nullptr);
  EXPECT_EQ (f->desired_pool, nullptr);
  EXPECT_TRUE (f->glyphs_initialized_p);
  for (lisp_value window : { f->root_window, f->minibuffer_window })
    {
      struct window *leaf = XWINDOW (window);
      SCOPED_TRACE (leaf->mini ? "mini-window" : "root window");
      for (glyph_matrix *m : { leaf->desired_matrix, leaf->current_matrix })
        {
          ASSERT_NE (m, nullptr);
          EXPECT_EQ (m->pool, nullptr);
          EXPECT_EQ (m->matrix_w, leaf->pixel_width + 4);
          EXPECT_EQ (m->nrows, leaf->pixel_height + 5);
          std::set<glyph *> arrays;
          for (int i = 0; i < m->nrows; i++)
            {
              glyph_row *row = m->rows + i;
              EXPECT_EQ (row->area_start[LAST_AREA] - row->area_start[LEFT_MARGIN_AREA],
                         m->matrix_w);
              arrays.insert (row->area_start[LEFT_MARGIN_AREA]);
            }
          EXPECT_EQ (int (arrays.size ()), m->nrows);
        }
      EXPECT_NE (leaf->desired_matrix->rows[0].area_start[0],
                 leaf->current_matrix->rows[0].area_start[0]);
    }
}

// The tab bar is a pseudo window over the frame's width less its borders,
// with window-based matrices of its own that the update writes without
// the frame's windows.
TEST_F (GuiUpdateTest, TheTabBarWindowHasItsOwnMatrices)
{
  ASSERT_TRUE (WINDOWP (f->tab_bar_window));
  struct window *tb = XWINDOW (f->tab_bar_window);
  EXPECT_TRUE (tb->pseudo_window_p);
  EXPECT_TRUE (EQ (tb->frame, frame));
  EXPECT_EQ (tb->pixel_width, f->pixel_width - 2 * frame_internal_border (f));
  ASSERT_NE (tb->desired_matrix, nullptr);
  EXPECT_EQ (tb->desired_matrix->pool, nullptr);
  EXPECT_NE (tb->desired_matrix, w->desired_matrix);

  lisp_value tab_bar = f->tab_bar_window;
  adjust_frame_glyphs (f);
  EXPECT_TRUE (EQ (f->tab_bar_window, tab_bar)) << "made once";

  glyph_row *row = MATRIX_ROW (tb->desired_matrix, 0);
  prepare_desired_row (tb, row, false);
  row->area_start[TEXT_AREA][0] = space_glyph;
  row->area_start[TEXT_AREA][0].u.ch = 'T';
  row->area_start[TEXT_AREA][0].pixel_width = GLYPH_WIDTH;
  row->area_used[TEXT_AREA] = 1;
  row->height = row->visible_height = 20;
  row->row_width = GLYPH_WIDTH;
  lisp_value desired_string = build_string ("tabs");
  f->desired_tab_bar_string = desired_string;
  tb->must_be_updated_p = true;
  calls.clear ();
  update_frame (f, true, false);
  EXPECT_EQ (calls, (strings { "update-begin", "begin", "write 0 1 x0 T 1", "clear 0 1 x10 to -1",
                               "after 0", "update-end" }));
  EXPECT_TRUE (MATRIX_ROW (tb->current_matrix, 0)->enabled);
  EXPECT_FALSE (tb->must_be_updated_p);
  EXPECT_TRUE (EQ (f->current_tab_bar_string, desired_string));
}

// A window that grows gets more rows and its current rows invalidated; a
// header line gained gives row 0 the whole width; one that did not change
// keeps what its current rows show.  Freeing twice frees once.
TEST_F (GuiUpdateTest, ResizingReallocatesAndAnUnchangedWindowKeepsItsRows)
{
  lay_out (0, 0, "abc");
  update ();
  glyph_matrix *current = w->current_matrix;
  ASSERT_TRUE (current->rows[0].enabled);
  int nrows = current->nrows;

  adjust_frame_glyphs (f);
  EXPECT_TRUE (current->rows[0].enabled) << "nothing changed";

  w->pixel_height += 40;
  adjust_frame_glyphs (f);
  EXPECT_EQ (w->current_matrix, current);
  EXPECT_EQ (current->nrows, nrows + 40);
  EXPECT_GE (current->rows_allocated, current->nrows);
  EXPECT_FALSE (current->rows[0].enabled);
  for (glyph_matrix *m : { w->desired_matrix, w->current_matrix })
    for (int i = 0; i < m->nrows; i++)
      ASSERT_EQ (m->rows[i].area_start[LAST_AREA] - m->rows[i].area_start[0], m->matrix_w);

  w->left_margin_cols = 2;
  Fset_window_parameter (f->root_window, intern ("header-line-format"), build_string ("head"));
  adjust_frame_glyphs (f);
  glyph_matrix *d = w->desired_matrix;
  EXPECT_TRUE (d->has_header_line);
  EXPECT_GT (d->left_margin_glyphs, 0);
  EXPECT_EQ (d->rows[0].area_start[TEXT_AREA], d->rows[0].area_start[LEFT_MARGIN_AREA]);
  EXPECT_EQ (d->rows[1].area_start[TEXT_AREA] - d->rows[1].area_start[LEFT_MARGIN_AREA],
             d->left_margin_glyphs);

  free_glyphs (f);
  EXPECT_EQ (w->desired_matrix, nullptr);
  EXPECT_EQ (XWINDOW (f->tab_bar_window)->current_matrix, nullptr);
  free_glyphs (f);
}

// One window's update: the mode line first, then the text rows top down,
// the header line last, each row's writes followed by its clear and its
// finishing call, all between the window's begin and end and within the
// terminal's update.  Rows are made current.
TEST_F (GuiUpdateTest, RowsAreWrittenInTheOrderTheBackEndReliesOn)
{
  Fset_window_parameter (f->root_window, intern ("header-line-format"), build_string ("head"));
  adjust_frame_glyphs (f);
  ASSERT_TRUE (w->desired_matrix->has_header_line);
  int last = w->desired_matrix->nrows - 1;
  lay_out (0, 0, "H", true);
  lay_out (1, 20, "ab");
  lay_out (2, 40, "c");
  lay_out (last, 0, "M", true);
  int yb = window_text_bottom_y (w);
  EXPECT_EQ (update (), (strings { "update-begin", "begin",
                                   "write " + num (last) + " 1 x0 M 1",
                                   "clear " + num (last) + " 1 x10 to -1", "after " + num (last),
                                   "write 1 1 x0 a 2", "clear 1 1 x20 to -1", "after 1",
                                   "write 2 1 x0 c 1", "clear 2 1 x10 to -1", "after 2",
                                   "write 0 1 x0 H 1", "clear 0 1 x10 to -1", "after 0", "end",
                                   "update-end" }));
  EXPECT_EQ (MATRIX_ROW (w->current_matrix, last)->y, yb);
  EXPECT_EQ (current_text (1), "ab");
  EXPECT_EQ (current_text (last), "M");
  EXPECT_FALSE (MATRIX_ROW (w->desired_matrix, 1)->enabled);
  EXPECT_FALSE (w->must_be_updated_p);
}

// Against what the screen shows, a row that did not change draws nothing;
// a changed glyph is drawn alone at its place; a longer row draws its new
// tail; a shorter one clears to where the old text ended, or to the
// area's end when the old row's face reached it; a row that moved is
// rewritten whole.
TEST_F (GuiUpdateTest, OnlyWhatChangedIsDrawn)
{
  lay_out (0, 0, "hello");
  lay_out (1, 20, "world");
  update ();

  struct
  {
    const char *name;
    const char *text;
    int y;
    bool old_extends_face;
    strings expected;
  } cases[] = {
    { "unchanged", "hello", 0, false, { "begin", "end" } },
    { "one glyph", "hallo", 0, false, { "begin", "write 0 1 x10 a 1", "end" } },
    { "longer", "hello!", 0, false, { "begin", "write 0 1 x50 ! 1", "end" } },
    { "shorter", "hel", 0, false, { "begin", "clear 0 1 x30 to 50", "end" } },
    { "shorter after an extended face", "hel", 0, true, { "begin", "clear 0 1 x30 to -1", "end" } },
    { "moved", "hello", 20, false,
      { "begin", "write 0 1 x0 h 5", "clear 0 1 x50 to -1", "after 0", "end" } },
  };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      lay_out (0, 0, "hello");
      lay_out (1, 20, "world");
      MATRIX_ROW (w->desired_matrix, 0)->extends_face = c.old_extends_face;
      update ();
      lay_out (0, c.y, c.text);
      strings got = update ();
      got.erase (std::remove_if (got.begin (), got.end (),
                                 [] (const std::string &s) { return s.rfind ("update-", 0) == 0; }),
                 got.end ());
      EXPECT_EQ (got, c.expected);
      EXPECT_EQ (current_text (0), c.text);
      EXPECT_EQ (current_text (1), "world") << "not rewritten, still current";
    }
}

// A text frame has no redisplay interface: its update never reaches one,
// and its windows keep the matrices that point into the frame's pools.
TEST_F (GuiUpdateTest, TextFramesKeepFrameMatrices)
{
  struct frame *tf = XFRAME (selected_frame);
  ASSERT_FALSE (FRAME_WINDOW_P (tf));
  ASSERT_EQ (FRAME_RIF (tf), nullptr);
  if (!tf->glyphs_initialized_p)
    adjust_frame_glyphs (tf);
  EXPECT_NE (tf->desired_matrix, nullptr);
  struct window *tw = XWINDOW (tf->root_window);
  ASSERT_NE (tw->desired_matrix, nullptr);
  EXPECT_EQ (tw->desired_matrix->pool, tf->desired_pool);
  update_frame (tf, true, false);
  EXPECT_TRUE (calls.empty ());
}

// A back end whose table draws no rows has what was laid out made current
// at once, so that positions on the frame can still be found.
// The echo area is updated alone: one window within the terminal's
// update, only when it must be.
TEST_F (GuiUpdateTest, ASingleWindowIsUpdatedOnlyWhenItMustBe)
{
  lay_out (0, 0, "x");
  calls.clear ();
  w->must_be_updated_p = false;
  update_single_window (w);
  EXPECT_TRUE (calls.empty ());
  w->must_be_updated_p = true;
  update_single_window (w);
  EXPECT_EQ (calls, (strings { "update-begin", "begin", "write 0 1 x0 x 1", "clear 0 1 x10 to -1",
                               "after 0", "end", "update-end" }));
  EXPECT_FALSE (w->must_be_updated_p);
}

namespace
{

void
record_scroll_run (struct window *, row_run *run)
{
  calls.push_back ("scroll " + num (run->from_y) + " to " + num (run->to_y) + " height "
                   + num (run->height));
}

void record_mouse_face (struct window *) {}

} // namespace

// Rows already on the screen move with one pixel copy per run, the
// highest first, and only the rows no run brings are written.  Of two
// rows that exchange places only one can be copied: the other's source
// was covered, so it is written.
TEST_F (GuiUpdateTest, RowsOnTheScreenAreMovedNotWritten)
{
  rif.scroll_run = record_scroll_run;
  rif.clear_window_mouse_face = record_mouse_face;
  // Rows down to the text area's bottom, as layout makes them: LINES,
  // then empty rows.
  auto show = [this] (std::vector<std::string> lines) {
    int yb = window_text_bottom_y (w);
    for (int i = 0; i * 20 < yb; i++)
      {
        glyph_row *row = lay_out (i, i * 20, size_t (i) < lines.size () ? lines[i] : "");
        row->contents_hash = row_hash (row);
      }
    strings got = update ();
    strings kept;
    for (const std::string &s : got)
      if (s.rfind ("scroll", 0) == 0 || s.rfind ("write", 0) == 0)
        kept.push_back (s);
    return kept;
  };
  struct
  {
    const char *name;
    std::vector<std::string> before, after;
    strings expected;
  } cases[] = {
    { "scrolled by one line", { "aa", "bb", "cc", "dd" }, { "bb", "cc", "dd", "ee" },
      { "scroll 20 to 0 height 60", "write 3 1 x0 e 2" } },
    { "scrolled back", { "bb", "cc", "dd", "ee" }, { "aa", "bb", "cc", "dd" },
      { "scroll 0 to 20 height 60", "write 0 1 x0 a 2" } },
    { "two rows exchanged", { "aa", "bb", "cc", "dd" }, { "bb", "aa", "cc", "dd" },
      { "scroll 20 to 0 height 20", "write 1 1 x0 a 2" } },
  };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      show (c.before);
      EXPECT_EQ (show (c.after), c.expected);
      for (size_t i = 0; i < c.after.size (); i++)
        EXPECT_EQ (current_text (int (i)), c.after[i]);
    }
}
