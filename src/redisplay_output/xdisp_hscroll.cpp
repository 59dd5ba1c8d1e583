// Horizontal scrolling: after a frame's windows are laid out, scroll a
// window whose cursor left the visible columns of a truncated line so that
// the cursor shows again.  `auto-hscroll-mode' decides how: nil never,
// `current-line' only the cursor's line, anything else the whole window.

#include <algorithm>
#include <climits>
#include <cmath>

#include "display_layout/window_box.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/redisplay.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_move.h"
#include "buffers/buffer.h"
#include "frames_windows/window.h"

// `hscroll-margin' is clipped to this many columns.
constexpr intmax_t HSCROLL_MARGIN_LIMIT = 1000000;
// The right edge of the measuring iterator: no line is cut before point.
constexpr int UNLIMITED_WIDTH = 10000000;
// Columns kept free after point when it stands at the end of a line.
constexpr int END_OF_LINE_ROOM = 4;

namespace
{

// How far one scroll moves: a fraction of the text area, or a number of
// columns; no fraction and 0 columns centre point instead (or keep it
// near the right edge at a line's end).
struct hscroll_step
{
  double fraction = 0;
  intmax_t columns = 0;
  bool relative = false;
};

hscroll_step
decode_hscroll_step (lisp_value step)
{
  hscroll_step s;
  if (FLOATP (step))
    {
      double d = XFLOAT_DATA (step);
      // A negative or NaN fraction counts as no step.
      if (d >= 0)
        {
          s.fraction = d;
          s.relative = true;
        }
    }
  else if (FIXNUMP (step) && XFIXNUM (step) >= INT_MIN && XFIXNUM (step) <= INT_MAX)
    s.columns = std::max<intmax_t> (XFIXNUM (step), 0);
  return s;
}

// The row of W that holds the cursor: in the desired matrix, else in the
// current one when the desired row was not laid out this cycle.
glyph_row *
cursor_row_of (struct window *w)
{
  auto lookup = [w] (glyph_matrix *m) -> glyph_row * {
    if (!m || m->nrows <= 0)
      return nullptr;
    int bottom = m->nrows - (window_wants_mode_line (w) ? 1 : 0);
    int vpos = std::min (w->cursor.vpos, std::max (bottom - 1, 0));
    return MATRIX_ROW (m, vpos);
  };
  glyph_row *row = lookup (w->desired_matrix);
  if (row && row->enabled)
    return row;
  glyph_row *current = lookup (w->current_matrix);
  return current ? current : row;
}

// Whether G is a cell of a line number: no position, no object, and the
// cursor kept off it (a truncation mark beside it lets the cursor on).
bool
line_number_glyph_p (const glyph &g)
{
  return NILP (g.object) && g.charpos < 0 && g.avoid_cursor_p;
}

// The pixels taken by line numbers at the row's reading start, less the
// left truncation mark of a text terminal.
int
line_number_offset (struct window *w, glyph_row *row)
{
  int offset = 0;
  // The window's buffer need not be current: ask for its own value.
  if (!NILP (buffer_local_value (Qdisplay_line_numbers, w->buffer)))
    {
      glyph *g = row->area_start[TEXT_AREA];
      int used = row->area_used[TEXT_AREA];
      if (!row->reversed)
        for (int i = 0; i < used && line_number_glyph_p (g[i]); i++)
          offset += g[i].pixel_width;
      else
        for (int i = used - 1; i >= 0 && line_number_glyph_p (g[i]); i--)
          offset += g[i].pixel_width;
    }
  if (row->truncated_left && !FRAME_WINDOW_P (WINDOW_XFRAME (w)))
    offset--;
  return offset;
}

// The window's hscroll in columns, small enough that its pixel value and
// a text area's width still fit an int.
int64_t
hscroll_limited (struct window *w, int text_width, int column_width)
{
  int64_t cap = (int64_t (INT_MAX) - text_width) / column_width - 1;
  return std::clamp<int64_t> (w->hscroll, 0, std::max<int64_t> (cap, 0));
}

// The x of point on the line that ROW starts, measured from the line's
// start with no right edge; AT_EOL tells whether point is on the line's
// end.  W's buffer is current.
int
point_x_on_row (struct window *w, glyph_row *row, ptrdiff_t pt, bool current_line_mode,
                int text_width, bool *at_eol)
{
  struct frame *f = WINDOW_XFRAME (w);
  int column_width = std::max (f->column_width, 1);
  display_iterator it;
  // Rows that hscroll start at a line's start, so the row's buffer
  // position is where the layout of its line begins.
  ptrdiff_t start = row->start.pos.charpos;
  init_iterator (&it, w, start, CHAR_TO_BYTE (start), nullptr, DEFAULT_FACE_ID);
  it.continuation_lines_width = row->continuation_width;
  if (current_line_mode)
    it.first_visible_x = int (hscroll_limited (w, text_width, column_width) * column_width);
  it.last_visible_x = UNLIMITED_WIDTH;

  auto move_to = [&] (ptrdiff_t target) {
    ptrdiff_t n = target - IT_CHARPOS (it);
    if (current_buffer->long_line_optimizations_p && n > large_hscroll_threshold)
      {
        int64_t dx = int64_t (n) * column_width;
        fast_move_it_horizontally (&it, n);
        it.current_x = int (std::min<int64_t> (it.current_x + dx, INT_MAX / 2));
      }
    else
      move_it_in_display_line_to (&it, target, -1, MOVE_TARGET_POS);
  };
  move_to (pt);
  // A line that ends in an overlay string holding a newline would keep
  // the iterator inside that string: aim at the character before.
  if (it.method == GET_FROM_STRING && pt > 1)
    move_to (pt - 1);

  *at_eol = it.what == IT_CHARACTER
            && (it.c == '\n' || (it.c == '\r' && it.selective != 0));
  return it.current_x;
}

// Recompute the hscroll of leaf window W; whether it changed (or, when
// only the current line scrolls, whether the cursor changed rows).
bool
hscroll_leaf_window (struct window *w, const hscroll_step &step)
{
  struct frame *f = WINDOW_XFRAME (w);
  glyph_row *cursor_row = cursor_row_of (w);
  if (!cursor_row)
    return false;

  lisp_value mode = buffer_local_value (Qauto_hscroll_mode, w->buffer);
  bool r2l = cursor_row->reversed;
  bool current_line_mode = !w->suspend_auto_hscroll && EQ (mode, Qcurrent_line);
  int column_width = std::max (f->column_width, 1);
  int x_offset = line_number_offset (w, cursor_row);
  int text_width = window_box_width (w, TEXT_AREA);
  int margin = int (std::clamp<intmax_t> (hscroll_margin, 0, HSCROLL_MARGIN_LIMIT)
                    * column_width);
  lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);

  // Point moved since the user scrolled by hand: automatic scrolling
  // resumes.  Lines other than the cursor's lose their scroll at once.
  if (w->suspend_auto_hscroll
      && NILP (Fequal (Fwindow_point (window), Fwindow_old_point (window))))
    {
      w->suspend_auto_hscroll = false;
      if (w->min_hscroll == 0 && w->hscroll > 0 && EQ (mode, Qcurrent_line))
        {
          frame_garbaged = true;
          fset_redisplay (f);
          f->garbaged = true;
        }
    }

  set_marker_both (w->old_pointm, w->buffer, window_point (w),
                   buf_charpos_to_bytepos (XBUFFER (w->buffer), window_point (w)));

  int cx = w->cursor.x;
  bool toward_end = r2l ? cursor_row->enabled && cursor_row->truncated_right && cx <= margin
                        : cursor_row->enabled && cursor_row->truncated_right
                            && cx >= text_width - margin;
  bool toward_start = w->hscroll > 0
                      && (r2l ? cx >= text_width - margin - x_offset : cx <= margin + x_offset);
  bool line_unscrolls = current_line_mode && w->hscroll != w->min_hscroll
                        && !cursor_row->truncated_left;
  if (NILP (mode) || w->suspend_auto_hscroll || cursor_row->start.pos.charpos < 1
      || !(toward_end || toward_start || line_unscrolls))
    return false;

  // Measure where point lies on its line, in the window's buffer (a
  // signal from the layout, too much work say, restores the current one).
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (w->buffer));
  ptrdiff_t pt;
  if (w == XWINDOW (selected_window))
    pt = PT ();
  else
    pt = std::clamp<ptrdiff_t> (marker_position (w->pointm), BEGV (), ZV ());
  // A row of the current matrix may predate a change of the text.
  ptrdiff_t row_start = cursor_row->start.pos.charpos;
  bool row_valid = row_start >= BEGV () && row_start <= ZV ();
  bool at_eol = false;
  int x = row_valid ? point_x_on_row (w, cursor_row, pt, current_line_mode, text_width, &at_eol)
                    : 0;
  unbind_to (count, Qnil);
  if (!row_valid)
    return false;

  // Where point should stand after the scroll, in pixels from the left
  // edge of the text area; a double, as a fraction may be anything.
  double wanted_x;
  if (!step.relative && step.columns == 0)
    wanted_x = at_eol ? text_width - END_OF_LINE_ROOM * column_width : text_width / 2;
  else if (r2l ? cx <= margin : cx >= text_width - margin)
    wanted_x = step.relative ? text_width * (1 - step.fraction) - margin
                             : text_width - double (step.columns) * column_width - margin;
  else
    wanted_x = step.relative ? text_width * step.fraction + margin + x_offset
                             : double (step.columns) * column_width + margin + x_offset;
  double scrolled = std::clamp (x - wanted_x, 0.0, double (INT_MAX));
  int64_t hscroll = int64_t (scrolled) / column_width;
  hscroll = std::max<int64_t> (hscroll, w->min_hscroll);

  if (w->hscroll == hscroll && !(current_line_mode && w->last_cursor_vpos != w->cursor.vpos))
    return false;
  XBUFFER (w->buffer)->prevent_redisplay_optimizations_p = true;
  w->hscroll = hscroll;
  return true;
}

// Recompute the hscroll of every leaf window from WINDOW on through its
// following siblings; whether any changed.
bool
hscroll_window_tree (lisp_value window, const hscroll_step &step)
{
  bool changed = false;
  for (; !NILP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        changed |= hscroll_window_tree (w->buffer, step);
      else if (w->cursor.vpos >= 0
               && !(EQ (window, echo_area_window) && echo_area_holds_message_p (0)))
        changed |= hscroll_leaf_window (w, step);
    }
  return changed;
}

} // namespace

bool
hscroll_windows (lisp_value window)
{
  bool changed = hscroll_window_tree (window, decode_hscroll_step (Vhscroll_step));
  if (changed)
    clear_desired_matrices (XFRAME (XWINDOW (window)->frame));
  return changed;
}
