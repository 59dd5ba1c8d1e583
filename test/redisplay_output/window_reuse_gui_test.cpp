// The strategies that keep a window's current matrix, on a graphical
// frame: scrolling by a few lines and an edit in the middle of the window
// move the rows that stay with one pixel copy and lay out only the rows
// that come into view or changed.  Rows are of two heights (a
// `line-height' on some newlines), and the window's last row shows in
// part; after the update the current matrix must be what a full layout
// gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/gui_glyphs.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "frames_windows/window.h"
#include "gui_terminal.h"
#include "made_up_font.h"
#include "redisplay_output/display.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "redisplay_output/xdisp_window_reuse.h"

namespace
{

// Every glyph 7 wide, 10 up and 3 down: plain rows are 13 high.
font_metrics
reuse_metrics (unsigned)
{
  return { 0, 7, 7, 10, 3 };
}

font_driver reuse_driver = made_up_font_driver<reuse_metrics> ();

// 80 lines; every fifth newline makes its line 30 high.
#define FILL                                                                                  \
  "(let ((i 0)) (while (< i 80) (insert (format \"line %d\" i))"                             \
  " (insert (if (= (% i 5) 2) (propertize \"\\n\" 'line-height 30) \"\\n\")) (setq i (1+ i))))"

// The scroll runs the back end was asked for, as "FROM to TO height H".
std::vector<std::string> runs;

void
record_scroll_run (struct window *, row_run *run)
{
  runs.push_back (std::to_string (run->from_y) + " to " + std::to_string (run->to_y) + " height "
                  + std::to_string (run->height));
}

void no_mouse_face (struct window *) {}
void no_write (struct window *, glyph_row *, glyph *, row_area, int) {}
void no_clear (struct window *, glyph_row *, row_area, int) {}
void no_overhangs (const glyph *, struct frame *, int *left, int *right) { *left = *right = 0; }
void no_after_line (struct window *, glyph_row *) {}

// What a row shows and where: enough to tell two layouts apart.
struct row_shape
{
  ptrdiff_t start;
  int y, height, visible_height;
  bool operator== (const row_shape &) const = default;
};

std::ostream &
operator<< (std::ostream &os, const row_shape &r)
{
  return os << "{" << r.start << " y" << r.y << " h" << r.height << " v" << r.visible_height << "}";
}

class GuiWindowReuse : public GuiTerminalTest
{
protected:
  void SetUp () override
  {
    GuiTerminalTest::SetUp ();
    // Only the operations set here.
    redisplay_interface only {};
    only.frame_parm_handlers = rif.frame_parm_handlers;
    rif = only;
    rif.produce_glyphs = gui_produce_glyphs;
    rif.write_glyphs = no_write;
    rif.clear_end_of_line = no_clear;
    rif.get_glyph_overhangs = no_overhangs;
    rif.after_update_window_line = no_after_line;
    rif.scroll_run = record_scroll_run;
    rif.clear_window_mouse_face = no_mouse_face;
    w = XWINDOW (f->root_window);
    window = f->root_window;
    w->mode_line_height = 20;
    w->left_fringe_width = w->right_fringe_width = 8;

    font_obj = made_up_font_object (&reuse_driver);
    font_object *font = XFONT_OBJECT (font_obj);
    // The faces realized on the selected frame serve this one, the
    // default face in the made-up font; no other face is realized.
    struct frame *sf = XFRAME (selected_frame);
    if (!FACE_FROM_ID_OR_NULL (sf, DEFAULT_FACE_ID))
      init_frame_faces (sf);
    f->face_cache = sf->face_cache;
    dflt = FACE_FROM_ID (f, DEFAULT_FACE_ID);
    saved_dflt = *dflt;
    dflt->font = font;
    f->font = font_obj;
    f->line_height = 13;
    f->column_width = 7;
    saved_inhibit = inhibit_free_realized_faces;
    inhibit_free_realized_faces = true;
    saved_changed = windows_or_buffers_changed;

    eval_string ("(progn (set-buffer (get-buffer-create (generate-new-buffer-name \"gui-reuse\"))) (erase-buffer)"
                 " (setq bidi-paragraph-direction 'left-to-right buffer-undo-list t)"
                 " " FILL ")");
    buffer = Fcurrent_buffer ();
    Fset_window_buffer (window, buffer, Qnil);
    adjust_frame_glyphs (f);
    runs.clear ();
  }

  void TearDown () override
  {
    inhibit_free_realized_faces = saved_inhibit;
    windows_or_buffers_changed = saved_changed;
    if (dflt)
      *dflt = saved_dflt;
    f->face_cache = nullptr;
    f->font = Qnil;
    free_glyphs (f);
    GuiTerminalTest::TearDown ();
  }

  // The position where line LINE (from 0) starts.
  ptrdiff_t
  line_start (int line)
  {
    return XFIXNUM (eval_string (
      ("(save-excursion (goto-char 1) (forward-line " + std::to_string (line) + ") (point))")
        .c_str ()));
  }

  // Lay the window out from START afresh into its desired matrix.
  void
  lay_out_afresh (ptrdiff_t start)
  {
    clear_glyph_matrix (w->desired_matrix);
    set_marker_both (w->start, buffer, start, CHAR_TO_BYTE (start));
    ASSERT_EQ (try_window (window, text_pos { start, CHAR_TO_BYTE (start) }, 0), 1);
  }

  // Put the desired rows on the (recorded) screen and record the window
  // as shown accurately, as redisplay does at its end.
  void
  update ()
  {
    w->must_be_updated_p = true;
    update_frame (f, true, false);
    mark_window_display_accurate_1 (w, true);
    windows_or_buffers_changed = 0;
  }

  // Run the edit LISP.  The window is not the selected one, so that the
  // edit asks for other windows to be redisplayed too, which the
  // strategies decline: as for an edit in the selected window, it does
  // not.
  void
  edit (const char *lisp)
  {
    eval_string (lisp);
    windows_or_buffers_changed = 0;
  }

  // Show the window from START, point there.
  void
  show (ptrdiff_t start)
  {
    set_point (start);
    lay_out_afresh (start);
    update ();
    runs.clear ();
  }

  // The text rows of matrix M down to the text area's bottom.
  std::vector<row_shape>
  shapes (glyph_matrix *m)
  {
    std::vector<row_shape> out;
    int yb = window_text_bottom_y (w);
    for (int i = 0; i < m->nrows - 1; i++)
      {
        glyph_row *row = MATRIX_ROW (m, i);
        if (!row->enabled)
          break;
        out.push_back ({ row->start.pos.charpos, row->y, row->height, row->visible_height });
        if (MATRIX_ROW_BOTTOM_Y (row) >= yb)
          break;
      }
    return out;
  }

  // The indices of the enabled text rows of the desired matrix.
  std::vector<int>
  desired_rows ()
  {
    std::vector<int> out;
    for (int i = 0; i < w->desired_matrix->nrows - 1; i++)
      if (MATRIX_ROW (w->desired_matrix, i)->enabled)
        out.push_back (i);
    return out;
  }

  // The row of the current matrix that starts at CHARPOS, or -1.
  int
  current_row_at (ptrdiff_t charpos)
  {
    glyph_matrix *m = w->current_matrix;
    for (int i = 0; i < m->nrows - 1; i++)
      if (MATRIX_ROW (m, i)->enabled && MATRIX_ROW (m, i)->start.pos.charpos == charpos)
        return i;
    return -1;
  }

  // Update the screen from what a strategy left and check that the
  // current matrix is what a full layout from the window's start gives,
  // and the cursor where that layout puts it.
  void
  expect_as_laid_out_afresh ()
  {
    auto cursor = w->cursor;
    update ();
    std::vector<row_shape> kept = shapes (w->current_matrix);
    lay_out_afresh (marker_position (w->start));
    EXPECT_EQ (kept, shapes (w->desired_matrix));
    EXPECT_EQ (cursor.vpos, w->cursor.vpos);
    EXPECT_EQ (cursor.y, w->cursor.y);
    EXPECT_EQ (cursor.x, w->cursor.x);
    // That layout was the one shown: the window is up to date again.
    clear_glyph_matrix (w->desired_matrix);
    mark_window_display_accurate_1 (w, true);
  }

  // Whether the current matrix ends in a row shown in part.
  bool
  ends_in_part ()
  {
    std::vector<row_shape> rows = shapes (w->current_matrix);
    return !rows.empty () && rows.back ().visible_height < rows.back ().height;
  }

  struct window *w = nullptr;
  face *dflt = nullptr;
  face saved_dflt {};
  lisp_value window = Qnil, buffer = Qnil, font_obj = Qnil;
  bool saved_inhibit = false;
  int saved_changed = 0;
};

} // namespace

// Scrolling up or down by one or three lines keeps the rows that stay in
// view: one pixel copy moves them, and only the rows that come into view
// are laid out.
TEST_F (GuiWindowReuse, ScrollingMovesTheRowsThatStay)
{
  struct scroll_case
  {
    int from_line, to_line;
  };
  const scroll_case cases[] = { { 10, 11 }, { 10, 13 }, { 11, 10 }, { 13, 10 }, { 0, 3 } };
  for (const scroll_case &c : cases)
    {
      SCOPED_TRACE (std::to_string (c.from_line) + " to " + std::to_string (c.to_line));
      ptrdiff_t from = line_start (c.from_line), to = line_start (c.to_line);
      show (from);
      ASSERT_TRUE (ends_in_part ());
      std::vector<row_shape> before = shapes (w->current_matrix);
      int yb = window_text_bottom_y (w);

      set_marker_both (w->start, buffer, to, CHAR_TO_BYTE (to));
      if (PT () < to)
        set_point (to);
      ASSERT_TRUE (try_window_reusing_current_matrix (w));

      std::vector<int> laid_out = desired_rows ();
      ASSERT_FALSE (laid_out.empty ());
      if (to > from)
        {
          // The row that becomes the first moves to the top; the rows
          // laid out are the last ones.
          int first_kept = 0;
          while (before[size_t (first_kept)].start != to)
            first_kept++;
          int from_y = before[size_t (first_kept)].y;
          EXPECT_EQ (runs, std::vector<std::string> { std::to_string (from_y) + " to 0 height "
                                                      + std::to_string (yb - from_y) });
          EXPECT_GT (laid_out.front (), 0);
          for (size_t k = 1; k < laid_out.size (); k++)
            EXPECT_EQ (laid_out[k], laid_out[k - 1] + 1);
          EXPECT_EQ (MATRIX_ROW (w->current_matrix, 0)->start.pos.charpos, to);
        }
      else
        {
          // The rows laid out are the first ones, down to the old first
          // row, which moves down by their height.
          ASSERT_EQ (laid_out.front (), 0);
          int new_rows = int (laid_out.size ());
          int dy = 0;
          for (int k = 0; k < new_rows; k++)
            dy += MATRIX_ROW (w->desired_matrix, k)->height;
          EXPECT_EQ (MATRIX_ROW (w->desired_matrix, new_rows - 1)->end.pos.charpos, from);
          EXPECT_EQ (runs, std::vector<std::string> { "0 to " + std::to_string (dy) + " height "
                                                      + std::to_string (yb - dy) });
          EXPECT_EQ (current_row_at (from), new_rows);
        }
      expect_as_laid_out_afresh ();
    }
}

// Typing in the middle of the window lays out the changed lines only; the
// rows below move with one pixel copy, down for a line inserted, up for a
// line deleted, by the difference in height when a line's height changed.
// Rows that come into view at the bottom are laid out too.
TEST_F (GuiWindowReuse, AnEditLaysOutOnlyTheChangedLines)
{
  struct edit_case
  {
    const char *name;
    int line;          // where the edit is, point at its start
    const char *edit;
    int first_kept;    // the line whose row is the first the edit left as it was
    int changed_rows;  // how many rows are laid out at the edit
    int dy;            // how far the kept rows move
  };
  const edit_case cases[] = {
    { "line inserted", 14, "(insert \"new\\n\")", 15, 2, 13 },
    { "tall line inserted", 14, "(insert (propertize \"new\\n\" 'line-height 30))", 15, 2, 30 },
    { "line deleted", 14, "(delete-region (point) (line-beginning-position 2))", 16, 1, -13 },
    { "tall line deleted", 12, "(delete-region (point) (line-beginning-position 2))", 14, 1, -30 },
    { "line made tall", 14,
      "(put-text-property (line-end-position) (1+ (line-end-position)) 'line-height 30)", 16, 2,
      30 - 13 },
  };
  for (const edit_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      eval_string ("(progn (erase-buffer) " FILL ")");
      ptrdiff_t start = line_start (10), at = line_start (c.line);
      // A key typed there before left the buffer's gap at the edit.
      show (start);
      set_point (at);
      eval_string ("(progn (insert \" \") (delete-region (1- (point)) (point)))");
      show (start);
      set_point (at);
      ASSERT_TRUE (ends_in_part ());
      std::vector<row_shape> before = shapes (w->current_matrix);
      int yb = window_text_bottom_y (w);
      int edited = current_row_at (at), kept = current_row_at (line_start (c.first_kept));
      ASSERT_GT (edited, 0);
      ASSERT_GT (kept, edited);
      int from_y = before[size_t (kept)].y;

      edit (c.edit);
      ASSERT_EQ (try_window_id (w), CHANGED_LINES_UPDATED);

      EXPECT_EQ (runs, std::vector<std::string> {
                         std::to_string (from_y) + " to " + std::to_string (from_y + c.dy)
                         + " height " + std::to_string (yb - std::max (from_y, from_y + c.dy)) });
      std::vector<int> laid_out = desired_rows ();
      std::vector<int> expected;
      for (int k = 0; k < c.changed_rows; k++)
        expected.push_back (edited + k);
      if (c.dy < 0)
        {
          // The rows that came into view, down to the text area's end.
          ASSERT_GT (laid_out.size (), expected.size ());
          for (int k = laid_out[expected.size ()]; k <= laid_out.back (); k++)
            expected.push_back (k);
          EXPECT_GE (MATRIX_ROW_BOTTOM_Y (MATRIX_ROW (w->desired_matrix, laid_out.back ())), yb);
          EXPECT_GT (laid_out[c.changed_rows], edited + c.changed_rows);
        }
      EXPECT_EQ (laid_out, expected);
      expect_as_laid_out_afresh ();
      runs.clear ();
    }
}

// An edit above the window's start only shifts the positions the rows
// show; one below the window's end leaves the matrix as it is.  Nothing
// moves on the screen and nothing is laid out.
TEST_F (GuiWindowReuse, EditsOutsideTheWindowLayOutNothing)
{
  ptrdiff_t start = line_start (10);
  show (line_start (0));
  eval_string ("(save-excursion (goto-char 1) (insert \" \") (delete-region (1- (point)) (point)))");
  show (start);
  std::vector<row_shape> before = shapes (w->current_matrix);
  edit ("(save-excursion (goto-char 1) (insert \"one\\ntwo\\n\"))");
  EXPECT_EQ (try_window_id (w), CHANGED_LINES_BEFORE_START);
  EXPECT_TRUE (runs.empty ());
  EXPECT_TRUE (desired_rows ().empty ());
  std::vector<row_shape> after = shapes (w->current_matrix);
  ASSERT_EQ (after.size (), before.size ());
  for (size_t k = 0; k < after.size (); k++)
    EXPECT_EQ (after[k].start, before[k].start + 8);
  expect_as_laid_out_afresh ();

  edit ("(save-excursion (goto-char (point-max)) (insert \"one\\ntwo\\n\"))");
  EXPECT_EQ (try_window_id (w), CHANGED_LINES_AFTER_END);
  EXPECT_TRUE (runs.empty ());
  EXPECT_TRUE (desired_rows ().empty ());
  expect_as_laid_out_afresh ();
}
