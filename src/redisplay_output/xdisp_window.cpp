// One window's redisplay: the strategies tried from cheapest to dearest
// (a forced start, moving only the cursor, the same start, scrolling by a
// limited amount, recentering), then the window's mode lines.

#include <algorithm>
#include <cmath>

#include "display_layout/window_box.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_bars.h"
#include "redisplay_output/xdisp_mode.h"
#include "redisplay_output/xdisp_window_reuse.h"
#include "redisplay_output/fringe.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/display_line.h"
#include "buffers/buffer.h"
#include "buffers/indent.h"
#include "buffers/textprop.h"
#include "command_loop/keyboard.h"
#include "command_loop/minibuf.h"
#include "searching/search_newline.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"

// `scroll-conservatively' above this scrolls just enough to show point;
// the search then goes this many lines.
constexpr intmax_t SCROLL_LIMIT = 100;
// Scrolling never moves by more lines than this at once.
constexpr intmax_t SCROLL_MAX_LINES = 1000000;
// Lines searched beyond the window for point when aggressive scrolling
// has no step of its own.
constexpr int AGGRESSIVE_SLACK_LINES = 10;

// What try_scrolling reports. After a failure redisplay_window goes on to recentering; a need for
// larger matrices ends its whole chain of steps.
enum class scroll_result
{
  success,
  failed,
  need_larger_matrices,
};

// What try_cursor_movement reports. cannot_be_used means that a precondition failed and the same
// start may still do; must_scroll means that the rows on the screen cannot show point properly, so
// the same start is not even tried.
enum class cursor_movement
{
  success,
  cannot_be_used,
  must_scroll,
};

// ---- Small helpers ----

// The frame's line height plus the buffer's `line-spacing'.
static int
frame_line_height (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  int height = f->line_height;
  if (f->output_method == 0)
    return height;
  lisp_value spacing = BVAR (current_buffer, extra_line_spacing);
  // The spacing is looked up in three places: the buffer's value, the variable's default value
  // and, when both are nil, the frame's own spacing in the last branch.
  if (NILP (spacing))
    spacing = Fdefault_value (Qline_spacing);
  if (FIXNUMP (spacing) && XFIXNUM (spacing) >= 0 && XFIXNUM (spacing) <= INT32_MAX)
    height += int (XFIXNUM (spacing));
  else if (FLOATP (spacing))
    {
      // A float is a fraction of the line height, rounded to the nearest pixel: 0.25 of 18 pixels
      // is 4.5, which becomes 5, for a height of 23.
      int extra = int (XFLOAT_DATA (spacing) * height + 0.5);
      if (extra >= 0)
        height += extra;
    }
  else if (NILP (spacing))
    height += f->extra_line_spacing;
  return height;
}

// The byte position is worked out anew from CHARPOS, so this also serves when the text has changed
// and a byte position saved earlier may no longer fit.
static void
set_point_without_hooks (ptrdiff_t charpos)
{
  temp_set_point_both (current_buffer, charpos, CHAR_TO_BYTE (charpos));
}

// The first text row of matrix M of W.
static glyph_row *
first_text_row (struct window *w, glyph_matrix *m)
{
  glyph_row *row = m->rows;
  (void) w;
  // At most two rows are passed over, one for a tab line and one for a header line.
  for (int skip = 0; skip < 2 && row < m->rows + m->nrows && row->mode_line; skip++)
    row++;
  return row;
}

// One past the last row that can show text.
static glyph_row *
text_rows_end (struct window *w, glyph_matrix *m)
{
  // The mode line takes the matrix's last row. The result is exclusive, so loops must test it
  // before they use a row.
  return m->rows + m->nrows - (window_wants_mode_line (w) ? 1 : 0);
}

// Whether W must keep its start because its frame freezes window starts. Mini windows and the
// selected window are exempt, and so is the window that `minibuffer-scroll-window' names while a
// minibuffer window is selected.
bool
window_frozen_p (struct window *w)
{
  if (!WINDOW_XFRAME (w)->frozen_window_starts || w->mini)
    return false;
  lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
  if (EQ (window, selected_window))
    return false;
  if (XWINDOW (selected_window)->mini)
    {
      lisp_value msw = find_symbol_value (intern ("minibuffer-scroll-window"));
      if (EQ (window, msw))
        return false;
    }
  return true;
}

// Makes START the window's start, lets the hooks see it and returns the start to use. A hook may
// move the start marker, so the position is read back from it; callers must go on with the result,
// not with the position they passed.
ptrdiff_t
run_window_scroll_functions (lisp_value window, ptrdiff_t start)
{
  struct window *w = XWINDOW (window);
  set_marker_both (w->start, w->buffer, start, CHAR_TO_BYTE (start));
  if (!NILP (Vwindow_scroll_functions))
    {
      safe_run_hooks_2 (Qwindow_scroll_functions, window, make_fixnum (start));
      start = marker_position (w->start);
      // A hook function may have switched buffers.
      if (BUFFERP (w->buffer) && current_buffer != XBUFFER (w->buffer))
        set_buffer_internal_1 (XBUFFER (w->buffer));
    }
  return start;
}

// Whether the window may start at POS under `make-window-start-visible'.
static bool
window_start_acceptable_p (lisp_value window, ptrdiff_t pos)
{
  // Outside the accessible text, or at its end, there is no character whose invisibility could
  // matter.
  if (!make_window_start_visible || pos < BEGV () || pos >= ZV ())
    return true;
  lisp_value prop = Fget_char_property (make_fixnum (pos), Qinvisible, window);
  lisp_value spec = BVAR (current_buffer, invisibility_spec);
  if (EQ (spec, Qt) ? !NILP (prop) : invisible_prop (prop, spec) != 0)
    return false;
  return true;
}

// Whether point is made invisible by its `invisible' property.
static bool
point_invisible_p (lisp_value window)
{
  if (PT () >= ZV ())
    return false;
  lisp_value prop = Fget_char_property (make_fixnum (PT ()), Qinvisible, window);
  lisp_value spec = BVAR (current_buffer, invisibility_spec);
  return EQ (spec, Qt) ? !NILP (prop) : invisible_prop (prop, spec) != 0;
}

// The row of matrix M that shows CHARPOS, or null.
static glyph_row *
matrix_row_containing (struct window *w, glyph_matrix *m, ptrdiff_t charpos)
{
  glyph_row *end = text_rows_end (w, m);
  for (glyph_row *row = first_text_row (w, m); row < end; row++)
    {
      // The first row that is disabled or shows no text ends the search; the rows after it are not
      // looked at.
      if (!row->enabled || !row->displays_text)
        return nullptr;
      // The end of one row is often the start of the next, so an end position needs a closer look.
      // With rows over 1-81 and 81-161, position 81 belongs to the second unless row_for_charpos_p
      // claims it for the first.
      if (row->min_pos.charpos <= charpos
          && (charpos < row->max_pos.charpos
              || (charpos == row->max_pos.charpos && row_for_charpos_p (row, charpos))))
        return row;
    }
  return nullptr;
}

// The window start moved into the middle of a display line (a narrower
// window): move it to the nearest display line start at or before point.
static bool
compute_window_start_on_continuation_line (struct window *w)
{
  ptrdiff_t start = marker_position (w->start);
  // A start at the beginning of the text or just after a newline cannot be in the middle of a
  // line, so it stays.
  if (start <= BEGV () || FETCH_BYTE (CHAR_TO_BYTE (start) - 1) == '\n')
    return false;
  start = std::clamp (start, BEGV (), ZV ());
  display_iterator it;
  init_iterator (&it, w, start, CHAR_TO_BYTE (start), nullptr, DEFAULT_FACE_ID);
  reseat_at_previous_visible_line_start (&it);
  ptrdiff_t line_start = IT_CHARPOS (it);
  // Give up when the line begins after point, or when the start lies a windowful of characters or
  // more into it: 20 lines of 80 columns allow a walk over fewer than 1600 characters.
  if (line_start > PT () || start - line_start >= ptrdiff_t (w->total_lines) * w->total_cols)
    return false;
  ptrdiff_t min_distance = 10000000, candidate = line_start, at_or_before_point = line_start;
  while (true)
    {
      // The distance to the old start shrinks line by line and then grows, so the first one that
      // is no smaller ends the walk. With display lines at 100, 160 and 220 and a start of 170,
      // the distances are 70, 10 and 50, and 160 is chosen.
      ptrdiff_t distance = std::abs (start - IT_CHARPOS (it));
      if (distance >= min_distance)
        break;
      min_distance = distance;
      candidate = IT_CHARPOS (it);
      if (candidate <= PT ())
        at_or_before_point = candidate;
      ptrdiff_t before = IT_CHARPOS (it);
      move_it_by_lines (&it, 1);
      if (IT_CHARPOS (it) == before)
        break;
    }
  // The nearest line may begin after point, which would leave point above the window. The last
  // line start seen at or before point is used then; there is one, since line_start itself was
  // checked against point.
  if (candidate > PT ())
    candidate = at_or_before_point;
  set_marker_both (w->start, Qnil, candidate, CHAR_TO_BYTE (candidate));
  return true;
}

// ---- Moving only the cursor ----

static cursor_movement
try_cursor_movement (lisp_value window, ptrdiff_t startp, bool *temp_step)
{
  // Keeps the rows on the screen and only looks for the one that now shows point, going up or down
  // from the cursor's last row. The caller must have made sure that the current matrix is up to
  // date.
  struct window *w = XWINDOW (window);
  struct frame *f = WINDOW_XFRAME (w);
  // Under these conditions the rows themselves may have to change, not just the cursor's place:
  // line numbers, for one, can depend on the line point is on.
  if (!(PT () >= startp && !current_buffer->clip_changed && !windows_or_buffers_changed
        && !update_mode_lines && !f->cursor_type_changed && NILP (Vshow_trailing_whitespace)
        && NILP (Vdisplay_line_numbers) && !EQ (window, minibuf_window)
        && !overlay_arrow_in_current_buffer_p ()))
    return cursor_movement::cannot_be_used;

  glyph_matrix *m = w->current_matrix;
  int header = (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
               + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
  int margin_pixels = window_scroll_margin (w, true);
  int top_margin = margin_pixels + header;
  glyph_row *first = first_text_row (w, m);
  glyph_row *end = text_rows_end (w, m);
  // The search needs a row to begin at; a remembered row outside this matrix gives none.
  if (w->last_cursor_vpos < 0 || w->last_cursor_vpos >= m->nrows)
    return cursor_movement::must_scroll;
  glyph_row *row = MATRIX_ROW (m, w->last_cursor_vpos);
  if (row < first)
    row = first;
  if (row >= end || !row->enabled)
    return cursor_movement::must_scroll;
  // Rows that reach below this y are in the bottom scroll margin, or beyond the window's text.
  const int last_y = window_text_bottom_y (w) - margin_pixels;
  bool scroll = false;
  const ptrdiff_t pt = PT ();

  if (pt > w->last_point)
    {
      // Point moved forward: pass the rows that end before it. The walk stops at the margin, and
      // the test further down turns a stop short of point into a scroll.
      while (row + 1 < end && row->max_pos.charpos < pt && MATRIX_ROW_BOTTOM_Y (row) < last_y)
        row++;
      // Point at the very end of a row may be shown on the next one. Move on only when this row
      // does not claim the position and the next one begins no earlier.
      while (row + 1 < end && MATRIX_ROW_BOTTOM_Y (row) < last_y && row->max_pos.charpos == pt
             && (row + 1)->min_pos.charpos >= pt && !row_for_charpos_p (row, pt))
        row++;
      // Scroll when the row reaches into the margin or ends before point. A row that ends exactly
      // at the margin is refused too if point is at its end, as point may then be shown on the row
      // below, which is in the margin.
      if (MATRIX_ROW_BOTTOM_Y (row) > last_y || pt > row->max_pos.charpos
          || (MATRIX_ROW_BOTTOM_Y (row) == last_y && pt == row->max_pos.charpos && !row->ends_at_zv
              && !row->ends_mid_char))
        scroll = true;
    }
  else if (pt < w->last_point)
    {
      glyph_row *start_row = row;
      // Point moved back: climb while the row starts after point, or starts at point but in the
      // middle of a character, display vector or overlay string, so that an earlier row may hold
      // the cursor. The top margin stops the climb, except in a window that starts at the
      // beginning of the text.
      while (row > first && !row->mode_line
             && (row->min_pos.charpos > pt
                 || (row->min_pos.charpos == pt
                     && (row->starts_mid_char || row->start.dpvec_index >= 0
                         || row->start.overlay_string_index >= 0
                         || (row - 1)->ends_in_newline_from_string)))
             && (row->y > top_margin || startp == BEGV ()))
        row--;
      // The rows of a continued line need not follow buffer order when text is reordered, so the
      // climb can miss point. The search then goes down from where the climb began.
      if (!(row->min_pos.charpos <= pt && pt <= row->max_pos.charpos) && start_row->continued)
        {
          row = start_row;
          while (row + 1 < end && row->min_pos.charpos > pt && MATRIX_ROW_BOTTOM_Y (row) < last_y)
            row++;
        }
      if (row < first || row->mode_line)
        row = first;
      while (row + 1 < end && MATRIX_ROW_BOTTOM_Y (row) < last_y && row->max_pos.charpos == pt
             && !row_for_charpos_p (row, pt))
        row++;
      // At the beginning of the text there is nothing to scroll back to, so the cursor may stay in
      // the top margin there.
      if (row->y < top_margin && startp != BEGV ())
        scroll = true;
    }
  else
    {
      // Point did not move: the cursor row stays, even partly visible.
      w->cursor.vpos = -1;
      if (set_cursor_from_row (w, row, m, 0, 0, 0, 0))
        return cursor_movement::success;
      return cursor_movement::must_scroll;
    }

  // Point before this row is a miss only when no text was skipped between this row and the one
  // above. Where the two do not meet, point may lie in text that is not displayed, and the cursor
  // can still go on this row.
  if ((pt < row->min_pos.charpos
       && (row == first || (row - 1)->max_pos.charpos == row->min_pos.charpos))
      || pt > row->max_pos.charpos)
    return cursor_movement::must_scroll;
  // A reordered continued line is judged whole, from its first row.
  const bool reordered = buffer_reorders_p (current_buffer);
  if (reordered)
    while (row->continuation_width > 0)
      {
        // The line begins above the window, so its first row is not in the matrix and it cannot be
        // judged whole.
        if (row == first)
          return cursor_movement::must_scroll;
        row--;
      }

  if (row->height != row->visible_height && !row->mode_line
      && !cursor_row_fully_visible_p (w, true, true, true))
    {
      if (pt == row->max_pos.charpos && !row->ends_at_zv && !row->ends_mid_char)
        return cursor_movement::must_scroll;
      // A row taller than the window cannot be made fully visible. The flag makes the scroll step
      // try a move of one line even if no scrolling option is set.
      if (row->height > window_box_height (w))
        {
          *temp_step = true;
          return cursor_movement::must_scroll;
        }
      w->cursor.vpos = -1;
      set_cursor_from_row (w, row, m, 0, 0, 0, 0);
      return cursor_row_fully_visible_p (w, false, true, false) ? cursor_movement::success
                                                                : cursor_movement::must_scroll;
    }
  if (scroll)
    return cursor_movement::must_scroll;

  if (reordered)
    return set_cursor_in_reordered_rows (w, m, row, end, last_y, point_invisible_p (window))
             ? cursor_movement::success
             : cursor_movement::must_scroll;
  w->cursor.vpos = -1;
  // More than one row can begin at point, so the rows are tried in turn until one of them takes
  // the cursor.
  do
    {
      if (set_cursor_from_row (w, row, m, 0, 0, 0, 0))
        return cursor_movement::success;
      row++;
    }
  while (row < end && MATRIX_ROW_BOTTOM_Y (row) < last_y && row->min_pos.charpos == pt
         && row_for_charpos_p (row, pt));
  return cursor_movement::must_scroll;
}

// ---- Scrolling by a limited amount ----

// The amount by which a window scrolls for a distance DY given the
// conservative amount C, the step S and the aggressive fraction.
static int
scroll_amount (struct window *w, int dy, intmax_t c, bool stepped, int scroll_max,
               lisp_value aggressive, int this_scroll_margin)
{
  int lh = frame_line_height (w);
  // The conservative amount comes first: at least one line and at most C lines. With 16-pixel
  // lines and C = 3, a DY of 10 gives 16, 40 gives 40 and 100 gives 48.
  if (c)
    return int (std::min<intmax_t> (std::max (dy, lh), lh * c));
  // A fixed step does not depend on the distance, which the caller has already found to be no more
  // than scroll_max.
  if (stepped)
    return scroll_max;
  if (!NUMBERP (aggressive))
    return 0;
  int height = window_box_height (w);
  double float_amount = (FLOATP (aggressive) ? XFLOAT_DATA (aggressive) : double (XFIXNUM (aggressive)))
                        * height;
  int aggressive_scroll = int (float_amount);
  // A positive fraction moves by at least one pixel: 0.001 of 400 pixels is 0.4, which is cut to 0
  // and then raised to 1.
  if (aggressive_scroll == 0 && float_amount > 0)
    aggressive_scroll = 1;
  int amount = dy + aggressive_scroll;
  // The aggressive part and both margins must fit in the window together, or point would be
  // carried into the opposite margin. With a height of 100, a part of 70 and margins of 20, the
  // sum is 110, so the amount loses 10.
  if (aggressive_scroll + 2 * this_scroll_margin > height)
    amount -= aggressive_scroll + 2 * this_scroll_margin - height;
  return amount;
}

static scroll_result
try_scrolling (lisp_value window, intmax_t conservative, intmax_t step, bool temp_scroll_step,
               bool last_line_misfit)
{
  // Measures how far point is from the area it may stand in, moves the start by an amount to match
  // and lays the window out. The start marker is untouched until the scroll functions run, so a
  // failure on the first measurement leaves it alone; a failure after the layout does not put it
  // back.
  struct window *w = XWINDOW (window);
  ptrdiff_t startp = marker_position (w->start);
  int lh = frame_line_height (w);
  int this_scroll_margin = window_scroll_margin (w, true);
  int extra_margin_lines = last_line_misfit ? 1 : 0;

  int scroll_max;
  // Larger values are all cut to one above the limit. That keeps the products with the line height
  // small, while the test against SCROLL_LIMIT below still picks the scroll by whole lines.
  if (conservative > SCROLL_LIMIT)
    {
      conservative = SCROLL_LIMIT + 1;
      scroll_max = int (SCROLL_LIMIT) * lh;
    }
  else if (step > 0 || conservative > 0 || temp_scroll_step)
    scroll_max = int (std::clamp<intmax_t> (std::max ({ step, conservative,
                                                        intmax_t (temp_scroll_step) }),
                                            0, SCROLL_MAX_LINES))
                 * lh;
  else if (NUMBERP (BVAR (current_buffer, scroll_down_aggressively))
           || NUMBERP (BVAR (current_buffer, scroll_up_aggressively)))
    scroll_max = AGGRESSIVE_SLACK_LINES * lh;
  else
    scroll_max = 0;
  const bool stepped = step > 0 || temp_scroll_step;

 // Entered again with one more line of bottom margin when the finished layout shows the cursor's
 // row only in part.
 too_near_end:
  {
    display_iterator it;
    int dy = 0;
    bool scroll_down = false;
    if (PT () > startp)
      {
        start_display (&it, w, text_pos { startp, CHAR_TO_BYTE (startp) });
        int margin_y = it.last_visible_y - this_scroll_margin - lh * extra_margin_lines;
        // Walk toward point, but only to the pixel above the bottom margin. If point is reached,
        // no scroll down is needed; if the walk stops short, the rest of the way is measured next.
        move_it_to (&it, PT (), -1, margin_y - 1, -1, MOVE_TARGET_POS | MOVE_TARGET_Y);
        if (PT () > IT_CHARPOS (it))
          {
            int y0 = line_bottom_y (&it);
            // The limit keeps a point far below from costing a walk through all the text in
            // between.
            int y_to_move = it.last_visible_y + std::max (scroll_max, AGGRESSIVE_SLACK_LINES * lh);
            move_it_to (&it, PT (), -1, y_to_move, -1, MOVE_TARGET_POS | MOVE_TARGET_Y);
            dy = line_bottom_y (&it) - y0;
            if (dy > scroll_max)
              return scroll_result::failed;
            scroll_down = dy > 0;
          }
      }

    if (scroll_down)
      {
        int amount = scroll_amount (w, dy, conservative, stepped, scroll_max,
                                    BVAR (current_buffer, scroll_up_aggressively),
                                    this_scroll_margin);
        // Nothing to scroll by, as when only the other direction has an aggressive setting.
        // Recentering takes over.
        if (amount <= 0)
          return scroll_result::failed;
        start_display (&it, w, text_pos { startp, CHAR_TO_BYTE (startp) });
        if (conservative <= SCROLL_LIMIT)
          move_it_vertically (&it, amount);
        else
          {
            // Whole lines, until the distance is covered.  A line's
            // bottom is measured on a copy, which may move on: IT finds
            // the bidi cache as it left it.
            auto bottom = [] (const display_iterator &at) {
              shelved_bidi_cache shelved;
              display_iterator probe = at;
              return line_bottom_y (&probe);
            };
            int start_y = bottom (it);
            do
              move_it_by_lines (&it, 1);
            while (IT_CHARPOS (it) < ZV () && bottom (it) - start_y < amount);
          }
        // An amount smaller than the first line's height can leave the iterator where it began.
        // One line is forced then, or the same start would be laid out again.
        if (IT_CHARPOS (it) == startp)
          move_it_by_lines (&it, 1);
        startp = IT_CHARPOS (it);
      }
    else
      {
        // Point needs no scroll down, but may be above the window or in its top margin. margin_pos
        // becomes the position where that margin ends; with no margin it is the start itself.
        ptrdiff_t margin_pos = startp;
        int y_offset = 0;
        if (this_scroll_margin)
          {
            start_display (&it, w, text_pos { startp, CHAR_TO_BYTE (startp) });
            move_it_vertically (&it, this_scroll_margin);
            margin_pos = IT_CHARPOS (it);
            // The text ended inside the margin, so the distance measured to margin_pos comes out
            // too short. With a margin of 48 pixels and the end of the text at y 16, 32 are added.
            if (IT_CHARPOS (it) == ZV () && it.current_y < this_scroll_margin)
              y_offset = this_scroll_margin - it.current_y;
          }
        if (PT () < margin_pos)
          {
            // The distance is measured downward from point to the end of the margin, under a limit
            // as before. A walk that does not get to margin_pos means that point is too far away.
            start_display (&it, w, text_pos { PT (), PT_BYTE () });
            int y0 = it.current_y;
            int y_to_move = std::max ({ it.last_visible_y, scroll_max, AGGRESSIVE_SLACK_LINES * lh });
            move_it_to (&it, margin_pos, 0, y_to_move, -1,
                        MOVE_TARGET_POS | MOVE_TARGET_X | MOVE_TARGET_Y);
            dy = it.current_y - y0;
            if (dy > scroll_max || IT_CHARPOS (it) < margin_pos)
              return scroll_result::failed;
            dy += y_offset;
            int amount = scroll_amount (w, dy, conservative, stepped, scroll_max,
                                        BVAR (current_buffer, scroll_down_aggressively),
                                        this_scroll_margin);
            if (amount <= 0)
              return scroll_result::failed;
            start_display (&it, w, text_pos { startp, CHAR_TO_BYTE (startp) });
            move_it_vertically_backward (&it, amount);
            startp = IT_CHARPOS (it);
          }
      }
  }

  startp = run_window_scroll_functions (window, startp);
  clear_glyph_matrix (w->desired_matrix);
  if (try_window (window, text_pos { startp, CHAR_TO_BYTE (startp) }, 0) == 0)
    return scroll_result::need_larger_matrices;
  // Point is not in the rows even from the new start. The desired matrix is emptied so that
  // recentering begins with none of these rows.
  if (w->cursor.vpos < 0)
    {
      clear_glyph_matrix (w->desired_matrix);
      return scroll_result::failed;
    }
  if (!cursor_row_fully_visible_p (w, extra_margin_lines <= 1, false, false)
      && extra_margin_lines < w->desired_matrix->nrows - 1)
    {
      clear_glyph_matrix (w->desired_matrix);
      // The next round begins from the start just set, so its scroll adds to this one. The test
      // against the number of rows limits how often this can happen.
      extra_margin_lines++;
      startp = marker_position (w->start);
      goto too_near_end;
    }
  return scroll_result::success;
}

// ---- Recentering ----

// Choose a start that puts point's line at the centering position and
// lay the window out from it.  False when larger matrices are needed.
static bool
recenter_window (lisp_value window, bool just_this_one, bool last_line_misfit)
{
  (void) just_this_one;
  struct window *w = XWINDOW (window);
  struct frame *f = WINDOW_XFRAME (w);
  int lh = frame_line_height (w);
  int margin = window_scroll_margin (w, false);
  // Negative means not worked out yet. A second pass through the label keeps the first value, or
  // uses the 0 set below.
  int centering = -1;
  ptrdiff_t startp = marker_position (w->start);

 recenter:
  {
    display_iterator it;
    init_iterator (&it, w, PT (), PT_BYTE (), nullptr, DEFAULT_FACE_ID);
    // Moving back lowers y from the window's bottom, so a y of 0 or less afterwards tells that the
    // iterator went back by a whole window height.
    it.current_y = it.last_visible_y;
    if (centering < 0)
      {
        ptrdiff_t margin_pos = startp;
        if (margin > 0 && startp >= BEGV () && startp <= ZV ())
          {
            // A second iterator starts the cache afresh: IT's comes back.
            shelved_bidi_cache shelved;
            display_iterator it1;
            start_display (&it1, w, text_pos { startp, CHAR_TO_BYTE (startp) });
            move_it_vertically (&it1, margin * lh);
            margin_pos = IT_CHARPOS (it1);
          }
        // Point past the old top margin puts the cursor toward the bottom of the window, and point
        // before it toward the top, when one of the settings below applies.
        bool scrolling_up = PT () > margin_pos;
        lisp_value aggressive = scrolling_up ? BVAR (current_buffer, scroll_up_aggressively)
                                             : BVAR (current_buffer, scroll_down_aggressively);
        if (!w->mini && (scroll_conservatively > SCROLL_LIMIT || NUMBERP (aggressive)))
          {
            int pt_offset = 0;
            int m = margin;
            if (scroll_conservatively == 0 && NUMBERP (aggressive))
              {
                double value = FLOATP (aggressive) ? XFLOAT_DATA (aggressive)
                                                   : double (XFIXNUM (aggressive));
                // The aggressive fraction says how far from the edge point goes: 0.25 of a
                // 400-pixel window is 100 pixels. As in scroll_amount, a positive fraction gives
                // at least one.
                pt_offset = int (value * window_box_height (w));
                if (pt_offset == 0 && value > 0)
                  pt_offset = 1;
                if (pt_offset && m > 0)
                  m--;
              }
            if (scrolling_up)
              {
                int header = (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
                             + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
                // The distance from the window's top to point's line. With a bottom at 400,
                // 16-pixel lines and no header, margin or offset it is 384, which makes point's
                // line the last one; a misfit of the last line lowers it to 368.
                centering = it.last_visible_y - pt_offset
                            - lh * (1 + m + (last_line_misfit ? 1 : 0)) - header;
                // A large offset could otherwise put point in the top margin or above the window.
                centering = std::max (centering, m * lh);
              }
            else
              centering = m * lh + pt_offset;
          }
        else
          centering = window_box_height (w) / 2;
      }
    move_it_vertically_backward (&it, centering);
    // Going back a whole window height, as a very tall line above point can cause, would leave
    // point below the bottom. The window then starts at the beginning of point's own display line.
    if (it.current_y <= 0)
      {
        init_iterator (&it, w, PT (), PT_BYTE (), nullptr, DEFAULT_FACE_ID);
        move_it_vertically_backward (&it, 0);
        it.current_y = 0;
      }
    it.current_x = it.hpos = 0;
    // The start is written before the hooks run, so a failing hook
    // cannot make this loop.
    set_marker_both (w->start, Qnil, IT_CHARPOS (it), IT_BYTEPOS (it));
    startp = run_window_scroll_functions (window, IT_CHARPOS (it));

    clear_glyph_matrix (w->desired_matrix);
    if (try_window (window, text_pos { startp, CHAR_TO_BYTE (startp) }, 0) == 0
        || f->fonts_changed)
      return false;

    glyph_matrix *dm = w->desired_matrix;
    if (w->cursor.vpos < 0)
      {
        // Point is not in the rows laid out (invisible text, a string
        // hiding it): show the cursor on the nearest sensible row.
        glyph_row *row = matrix_row_containing (w, dm, PT ());
        // Point in hidden text is stood in for by the place where its `invisible' property next
        // changes, or by the end of the text.
        if (!row && point_invisible_p (window))
          {
            lisp_value end = Fnext_single_char_property_change (make_fixnum (PT ()), Qinvisible,
                                                                Qnil, Qnil);
            row = matrix_row_containing (w, dm, FIXNATP (end) ? XFIXNUM (end) : ZV ());
          }
        if (!row)
          row = first_text_row (w, dm);
        set_cursor_from_row (w, row, dm, 0, 0, 0, 0);
        // The last resort is the left end of the row, so that the window has a cursor position
        // whatever the text around point is.
        if (w->cursor.vpos < 0)
          {
            w->cursor.vpos = MATRIX_ROW_VPOS (row, dm);
            w->cursor.hpos = 0;
            w->cursor.x = row->x;
            w->cursor.y = row->y;
          }
      }
    if (!cursor_row_fully_visible_p (w, false, false, false))
      {
        // The cursor's row is cut off. The layout is first repeated without the vertical scroll,
        // then with point's line at the top; each retry removes the condition that led to it.
        if (w->vscroll)
          {
            w->vscroll = 0;
            clear_glyph_matrix (w->desired_matrix);
            goto recenter;
          }
        if (centering != 0)
          {
            clear_glyph_matrix (w->desired_matrix);
            centering = 0;
            goto recenter;
          }
      }
  }
  return true;
}

// ---- The forced start ----

enum class forced_start_outcome
{
  not_applicable,
  done,
  scroll,
  need_larger_matrices,
};

// Keeps the start that was asked for and, if point is not in view from there, moves point rather
// than the start. STARTP returns the position used. *LPOINT takes the moved point when it is the
// old current buffer's own, so that the caller does not undo the move at its end.
static forced_start_outcome
try_forced_start (lisp_value window, ptrdiff_t &startp, bool &update_mode_line, ptrdiff_t *lpoint,
                  struct buffer *old, bool may_reuse)
{
  struct window *w = XWINDOW (window);
  w->force_start = false;
  if (!w->preserve_vscroll_p && !window_frozen_p (w))
    w->vscroll = 0;
  w->preserve_vscroll_p = false;
  w->window_end_valid = false;
  if (!update_mode_line || !NILP (Vwindow_scroll_functions))
    {
      update_mode_line = true;
      w->update_mode_line = true;
      startp = run_window_scroll_functions (window, startp);
    }
  startp = std::clamp (startp, BEGV (), ZV ());
  // A start on hidden text is not forced; the caller goes on to its cheaper steps with the flag
  // already cleared.
  if (!window_start_acceptable_p (window, startp))
    return forced_start_outcome::not_applicable;

  // Scrolling by a few lines keeps the rows that stay visible.
  if (!may_reuse || !NILP (Vwindow_scroll_functions) || !try_window_reusing_current_matrix (w))
    {
      clear_glyph_matrix (w->desired_matrix);
      if (try_window (window, text_pos { startp, CHAR_TO_BYTE (startp) }, 0) == 0)
        {
          // The request was cleared on entry and is put back here, so that the next attempt
          // honours the same start.
          w->force_start = true;
          clear_glyph_matrix (w->desired_matrix);
          return forced_start_outcome::need_larger_matrices;
        }
    }

  int margin = window_scroll_margin (w, false);
  int lh = frame_line_height (w);
  int box = window_box_height (w);
  int header_rows = (window_wants_tab_line (w) ? 1 : 0) + (window_wants_header_line (w) ? 1 : 0);
  int header_pixels = (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
                      + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
  // Stays -1 while the cursor is well placed; otherwise it is the y toward which point will be
  // moved.
  int new_y = -1;
  if (w->cursor.vpos < 0)
    {
      if (point_invisible_p (window))
        {
          lisp_value end = Fnext_single_char_property_change (make_fixnum (PT ()), Qinvisible,
                                                              Qnil, Qnil);
          ptrdiff_t pos = FIXNATP (end) ? XFIXNUM (end) : ZV ();
          glyph_row *row = matrix_row_containing (w, w->desired_matrix, pos);
          new_y = row ? MATRIX_ROW_BOTTOM_Y (row) : box / 2;
        }
      else
        // Point lies outside the start asked for: the start holds and
        // point comes into view, rather than the window scrolling back
        // to point and dropping the start.
        new_y = box / 2;
    }
  else if (!cursor_row_fully_visible_p (w, false, false, false))
    {
      // The cursor's row is only partly visible. If it begins above the bottom, point is moved to
      // a row near there; if not, this start is given up for a scroll.
      new_y = box;
      if (new_y <= w->cursor.y)
        {
          w->cursor.vpos = -1;
          clear_glyph_matrix (w->desired_matrix);
          return forced_start_outcome::scroll;
        }
    }
  else if (w->cursor.vpos < margin + header_rows
           || w->cursor.y >= box + header_pixels - margin * lh)
    {
      // The cursor is in a scroll margin. With a margin of 2 lines and a header line, for example,
      // a cursor in rows 0 to 2 is refused.
      w->cursor.vpos = -1;
      clear_glyph_matrix (w->desired_matrix);
      return forced_start_outcome::scroll;
    }

  if (new_y >= 0)
    {
      // Point is moved to the row at NEW_Y, as it cannot be shown where
      // it is.
      glyph_matrix *dm = w->desired_matrix;
      glyph_row *row = first_text_row (w, dm);
      glyph_row *end = text_rows_end (w, dm);
      // Stop at the first row that reaches NEW_Y, or at the row where the text ends, as the rows
      // below that one have no text for point.
      while (row + 1 < end && MATRIX_ROW_BOTTOM_Y (row) < new_y && !row->ends_at_zv)
        row++;
      temp_set_point_both (current_buffer, row->min_pos.charpos, row->min_pos.bytepos);
      // A window that is not selected keeps its point in its own marker. For the selected one the
      // buffer's point counts, and the caller restores that from LPOINT.
      if (!EQ (window, selected_window))
        set_marker_both (w->pointm, Qnil, row->min_pos.charpos, row->min_pos.bytepos);
      else if (old == current_buffer)
        *lpoint = PT ();
      set_cursor_from_row (w, row, dm, 0, 0, 0, 0);
      // The flags are cleared first, so that one found set afterwards was set by the function
      // about to run, which sees the new point.
      w->redisplay = false;
      XBUFFER (w->buffer)->text->redisplay = false;
      run_pre_redisplay_function (list1 (window));
      // The rows were laid out for the old point. They are made again if the function asked for
      // it, or if the line numbers count from point's line and point is no longer in the first
      // text row.
      if (w->redisplay || XBUFFER (w->buffer)->text->redisplay
          || ((EQ (Vdisplay_line_numbers, Qrelative) || EQ (Vdisplay_line_numbers, Qvisual))
              && row != first_text_row (w, dm)))
        {
          clear_glyph_matrix (w->desired_matrix);
          if (try_window (window, text_pos { startp, CHAR_TO_BYTE (startp) }, 0) == 0)
            return forced_start_outcome::need_larger_matrices;
        }
    }
  // An outcome of done promises the caller a cursor on a fully visible row, however point got
  // there.
  if (w->cursor.vpos < 0 || !cursor_row_fully_visible_p (w, false, false, false))
    {
      clear_glyph_matrix (w->desired_matrix);
      return forced_start_outcome::scroll;
    }
  return forced_start_outcome::done;
}

// ---- Long lines ----

// More character changes than this since the last complete redisplay make
// the current buffer's lines worth measuring again: a few typed
// characters cannot make a line long, a yank or an insertion of a file
// can.
constexpr modiff_count long_line_scan_modiffs = 8;

// Turn on the current buffer's long-line optimizations when its text may
// have changed enough (or its narrowing changed) and its accessible part
// holds a line longer than `long-line-threshold'.  The scan stops at the
// first such line.
static void
check_long_lines (void)
{
  buffer *b = current_buffer;
  // The flag is only ever turned on here, and once it is on the scan is not repeated. Without a
  // change of narrowing it takes at least nine character changes to start one.
  if (!FIXNUMP (Vlong_line_threshold) || b->long_line_optimizations_p
      || !(b->text->chars_modiff - b->text->unchanged_modified > long_line_scan_modiffs
           || b->clip_changed))
    return;
  intmax_t threshold = XFIXNUM (Vlong_line_threshold);
  ptrdiff_t cur = BEGV (), cur_byte = BEGV_BYTE ();
  while (cur < ZV ())
    {
      ptrdiff_t found, next_byte;
      ptrdiff_t next = find_newline1 (cur, cur_byte, 0, -1, 1, &found, &next_byte, true);
      // NEXT is where the following search begins, so a line's newline counts in its length. A
      // line exactly as long as the threshold does not count as long.
      if (next - cur > threshold)
        {
          b->long_line_optimizations_p = true;
          return;
        }
      // No newline was left, so the last line has been measured too.
      if (!found)
        return;
      cur = next;
      cur_byte = next_byte;
    }
}

// ---- The decision chain ----

void
redisplay_window (lisp_value window, bool just_this_one)
{
  // The current buffer and point are borrowed for the layout and put back at the end. The early
  // returns come before either is changed, and a new one further down would have to restore them
  // too.
  struct window *w = XWINDOW (window);
  struct frame *f = WINDOW_XFRAME (w);
  struct buffer *buffer = XBUFFER (w->buffer);
  struct buffer *old = current_buffer;

  // When only some windows need work, one with no mark on itself, its frame or its buffer, and
  // with point where it was last displayed, is left as it is.
  if (!just_this_one && redisplay_some_windows_p () && !w->redisplay && !w->update_mode_line
      && !f->face_change && !f->redisplay && !buffer->text->redisplay
      && window_point (w) == w->last_point)
    return;

  reconsider_clip_changes (w);
  bool update_mode_line = (w->update_mode_line || update_mode_lines || buffer->clip_changed
                           || buffer->prevent_redisplay_optimizations_p);
  if (!just_this_one)
    w->must_be_updated_p = true;

  if (w->mini)
    {
      if (EQ (window, echo_area_window) && echo_area_holds_message_p (0))
        return;   // the echo area's glyphs are already in place
      if ((!EQ (window, minibuf_window) || minibuf_level == 0) && BUF_Z (buffer) == BEG
          && !NILP (Fmemq (w->buffer, Vminibuffer_list)))
        {
          // A mini window that is not in use and whose buffer is empty is blanked down to its
          // bottom, which needs none of the steps below.
          int y = 0, yb = window_text_bottom_y (w);
          glyph_matrix *dm = w->desired_matrix;
          for (glyph_row *row = dm->rows; y < yb && row < dm->rows + dm->nrows; row++)
            {
              blank_row (w, row, y);
              y += std::max (row->height, 1);
            }
          return;
        }
      if (minibuf_level > 0)
        clear_glyph_matrix (w->desired_matrix);
    }

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal_1 (buffer);
  // The current matrix shows the buffer as it is, though a scroll may
  // have moved the window start and with it the window end.
  bool matrix_shows_buffer
    = (!buffer->clip_changed && !buffer->prevent_redisplay_optimizations_p && !window_outdated (w)
       && !composition_break_at_point && !hscrolling_current_line_p (w));
  // Moving only the cursor needs this stricter test. The forced start gets by with the weaker one,
  // because a scroll can make the window end invalid while the rows still show the text as it is.
  bool current_matrix_up_to_date = w->window_end_valid && matrix_shows_buffer;
  // Noted before any hook can run: if the count differs at the end, the text has changed and the
  // byte position saved below may not fit it.
  const modiff_count chars_modiff = buffer->text->chars_modiff;
  const ptrdiff_t beg_unchanged = buffer->text->beg_unchanged;
  const ptrdiff_t opoint = PT (), opoint_byte = PT_BYTE ();
  ptrdiff_t lpoint = BUF_PT (old), lpoint_byte = BUF_PT_BYTE (old);
  specbind (Qinhibit_point_motion_hooks, Qt);

  if (windows_or_buffers_changed)
    {
      // A new width breaks lines at other places, so the old start may now be in the middle of a
      // display line. A start in another buffer is left to recentering.
      if (XMARKER (w->start)->buffer == current_buffer)
        compute_window_start_on_continuation_line (w);
      w->window_end_valid = false;
      current_matrix_up_to_date = matrix_shows_buffer = false;
    }
  eassert (PT_BYTE () >= PT ());

  // The column is worked out only when point or the text has changed since the last display; -1
  // means that the mode line shows no column.
  if (w->column_number_displayed != -1 && (PT () != w->last_point || window_outdated (w))
      && current_column () != w->column_number_displayed)
    update_mode_line = true;

  if (!EQ (window, selected_window))
    {
      ptrdiff_t new_pt = marker_position (w->pointm);
      // Narrowing may have left the window's own point outside the accessible text. The marker is
      // corrected as well, not just the point used for this layout.
      if (new_pt < BEGV () || new_pt >= ZV ())
        {
          new_pt = new_pt < BEGV () ? BEGV () : ZV ();
          set_marker_both (w->pointm, Qnil, new_pt, CHAR_TO_BYTE (new_pt));
        }
      temp_set_point_both (current_buffer, new_pt, CHAR_TO_BYTE (new_pt));
    }

  // This must follow the switch to the window's buffer and come before the layout, so that a line
  // that has grown long is already known to it.
  check_long_lines ();

  bool used_current_matrix = false, temp_scroll_step = false, last_line_misfit = false;
  bool need_larger = false;
  ptrdiff_t startp = 0;

  // The steps of the loop below. Each one chooses its successor, and that is always a later one in
  // this list, so the loop ends; need_larger stops it at once.
  enum class step
  {
    forced,
    cursor,
    same_start,
    scroll,
    recenter,
    done,
  } next = step::forced;

  // A marker in another buffer gives no usable start here, so a new one is chosen around point.
  if (XMARKER (w->start)->buffer != current_buffer)
    next = step::recenter;
  else
    {
      startp = marker_position (w->start);
      if ((w->optional_new_start || window_frozen_p (w)) && startp >= BEGV () && startp <= ZV ())
        {
          w->optional_new_start = false;
          if (!w->force_start)
            {
              display_iterator it;
              start_display (&it, w, text_pos { startp, CHAR_TO_BYTE (startp) });
              move_it_to (&it, PT (), 0, it.last_visible_y, -1,
                          MOVE_TARGET_POS | MOVE_TARGET_X | MOVE_TARGET_Y);
              // The start is forced only if point shows from it: the walk must have come to point,
              // or past it from a start at or before it, on a line that ends above the window's
              // bottom. The first line is accepted even if it does not fit.
              if ((it.current_y == 0 || line_bottom_y (&it) < it.last_visible_y)
                  && (IT_CHARPOS (it) == PT () || (IT_CHARPOS (it) > PT () && startp <= PT ())))
                w->force_start = true;
            }
        }
      // The unchanged count means something only after a change: with
      // none it is the gap's place, and forgetting the base line there
      // would count every mode line's %l from the buffer's start.
      bool text_changed = buffer->text->modiff > buffer->text->unchanged_modified
                          || buffer->text->overlay_modiff
                               > buffer->text->overlay_unchanged_modified;
      // A change before the base line makes its number unreliable. With the first 500 characters
      // unchanged, a base line at 3000 is forgotten and one at 200 is kept.
      if (buffer->clip_changed || (text_changed && beg_unchanged < w->base_line_pos))
        w->base_line_number = 0;
    }

  while (next != step::done && !need_larger)
    switch (next)
      {
      case step::forced:
        if (!w->force_start)
          {
            next = step::cursor;
            break;
          }
        switch (try_forced_start (window, startp, update_mode_line, &lpoint, old,
                                  matrix_shows_buffer && just_this_one && !w->mini))
          {
          case forced_start_outcome::not_applicable:
            next = step::cursor;
            break;
          case forced_start_outcome::done:
            next = step::done;
            break;
          case forced_start_outcome::scroll:
            next = step::scroll;
            break;
          case forced_start_outcome::need_larger_matrices:
            need_larger = true;
            break;
          }
        break;

      case step::cursor:
        next = step::same_start;
        if (current_matrix_up_to_date)
          switch (try_cursor_movement (window, startp, &temp_scroll_step))
            {
            case cursor_movement::success:
              used_current_matrix = true;
              next = step::done;
              break;
            case cursor_movement::must_scroll:
              next = step::scroll;
              break;
            case cursor_movement::cannot_be_used:
              break;
            }
        // The window began at a line's beginning when it was last displayed. If no newline comes
        // before the start any more, or the start is now hidden, keeping it would show the text
        // from a bad place.
        if (next == step::same_start && w->start_at_line_beg
            && ((startp > BEGV () && FETCH_BYTE (CHAR_TO_BYTE (startp) - 1) != '\n')
                || (startp >= BEGV () && startp <= ZV ()
                    && !window_start_acceptable_p (window, startp))))
          next = step::recenter;
        if (next == step::same_start)
          {
            // Tries to lay out only the lines that changed. A positive result finishes the window,
            // a negative one asks for a scroll and 0 leaves the same start to be tried; changed
            // fonts count as a need for larger matrices.
            int r = try_window_id (w);
            if (r != CHANGED_LINES_NOT_APPLICABLE && f->fonts_changed)
              need_larger = true;
            else if (r > 0)
              next = step::done;
            else if (r < 0)
              next = step::scroll;
          }
        break;

      case step::same_start:
        next = step::scroll;
        // A start at the very end of the text would show an empty window. It is kept only when the
        // accessible text is empty or nothing has changed since the last display.
        if (startp >= BEGV () && startp <= ZV () && PT () >= startp
            && (startp < ZV () || startp == BEGV () || !window_outdated (w)))
          {
            if (!window_start_acceptable_p (window, startp))
              {
                next = step::recenter;
                break;
              }
            int r = 1;
            // The rows on the screen are tried first, and a full layout follows if a condition
            // rules them out or the attempt fails. The result is kept in used_current_matrix,
            // which the fringe update at the end reads.
            if (!current_matrix_up_to_date || windows_or_buffers_changed
                || f->cursor_type_changed || !NILP (Vwindow_scroll_functions) || w->mini
                || !(used_current_matrix = try_window_reusing_current_matrix (w)))
              {
                clear_glyph_matrix (w->desired_matrix);
                r = try_window (window, text_pos { startp, CHAR_TO_BYTE (startp) },
                                TRY_WINDOW_CHECK_MARGINS);
                // A negative result means that the cursor came out in a scroll margin. NEXT
                // already says scroll, so leaving the switch is enough.
                if (r < 0)
                  break;
              }
            if (r == 0 || f->fonts_changed)
              {
                need_larger = true;
                break;
              }
            if (w->cursor.vpos < 0)
              {
                clear_glyph_matrix (w->desired_matrix);
                break;
              }
            if (cursor_row_fully_visible_p (w, true, false, false))
              {
                next = step::done;
                break;
              }
            clear_glyph_matrix (w->desired_matrix);
            // Tells scrolling and recentering to leave room for one more line at the bottom, since
            // the cursor's row did not fit there.
            last_line_misfit = true;
          }
        break;

      case step::scroll:
        next = step::recenter;
        update_mode_line = true;
        w->update_mode_line = true;
        // Without a setting that limits or guides scrolling there is nothing to try here, and the
        // window is recentered at once.
        if ((scroll_conservatively > 0 || (scroll_minibuffer_conservatively && w->mini)
             || scroll_step > 0 || temp_scroll_step
             || NUMBERP (BVAR (current_buffer, scroll_up_aggressively))
             || NUMBERP (BVAR (current_buffer, scroll_down_aggressively)))
            && XMARKER (w->start)->buffer == current_buffer)
          {
            startp = marker_position (w->start);
            // A conservative minibuffer passes 101, which is above the limit and so selects the
            // scroll by just enough lines to show point.
            if (startp >= BEGV () && startp <= ZV ())
              switch (try_scrolling (window,
                                     (scroll_minibuffer_conservatively && w->mini)
                                       ? SCROLL_LIMIT + 1 : scroll_conservatively,
                                     scroll_step, temp_scroll_step, last_line_misfit))
                {
                case scroll_result::success:
                  next = step::done;
                  break;
                case scroll_result::need_larger_matrices:
                  need_larger = true;
                  break;
                case scroll_result::failed:
                  break;
                }
          }
        break;

      case step::recenter:
        update_mode_line = true;
        if (!recenter_window (window, just_this_one, last_line_misfit))
          need_larger = true;
        next = step::done;
        break;

      case step::done:
        break;
      }

  if (!need_larger)
    {
      ptrdiff_t start = marker_position (w->start);
      // Remembered for the next redisplay, whose cursor step checks whether the start still
      // follows a newline.
      w->start_at_line_beg = start == BEGV () || FETCH_BYTE (CHAR_TO_BYTE (start) - 1) == '\n';
      bool narrower = !just_this_one && FRAME_TERMCAP_P (f)
                      && w->pixel_width < XWINDOW (f->root_window)->pixel_width;
      if ((update_mode_line || narrower || w->base_line_pos > 0
           || (w->column_number_displayed != -1
               && w->column_number_displayed != current_column ()))
          && (window_wants_mode_line (w) || window_wants_header_line (w)
              || window_wants_tab_line (w)))
        {
          specpdl_ref inner = SPECPDL_INDEX ();
          specbind (Qinhibit_quit, Qt);
          display_mode_lines (w);
          unbind_to (inner, Qnil);
        }
      // No mode line showed a line number, so the base line is dropped and a later count starts
      // afresh. The value -1 is a mark of its own and is kept.
      if (!line_number_displayed && w->base_line_pos != -1)
        w->base_line_pos = w->base_line_number = 0;
    }
  // The frame's own rows: a text terminal draws its bars like text.
  if (!need_larger && update_mode_line && w == XWINDOW (f->selected_window)
      && FRAME_TERMCAP_P (f))
    {
      if (f->menu_bar_lines > 0)
        display_menu_bar (w);
      if (f->tab_bar_lines > 0)
        display_tab_bar (w);
    }
  // A graphical frame lays its tab bar out in the tab-bar window.
  if (!need_larger && update_mode_line && w == XWINDOW (f->selected_window)
      && FRAME_WINDOW_P (f) && WINDOWP (f->tab_bar_window)
      && (f->tab_bar_lines > 0 || !NILP (Vauto_resize_tab_bars)))
    redisplay_tab_bar (f);
  if (!need_larger && update_mode_line && w == XWINDOW (f->selected_window))
    gui_consider_frame_title (w->frame);
  // Done even when larger matrices are needed, unlike the drawing around it.
  update_window_scroll_bars (w);

  // Fresh rows carry their fringes to the screen with the update; rows
  // kept from the current matrix whose fringes changed are drawn now.
  if (!need_larger && FRAME_WINDOW_P (f)
      && update_window_fringes (w, just_this_one || (!used_current_matrix && !overlay_arrow_seen)
                                       || w->pseudo_window_p))
    {
      update_begin (f);
      block_input ();
      draw_window_fringes (w, true);
      unblock_input ();
      update_end (f);
    }

  // Restore point; Lisp run meanwhile may have narrowed the buffer.
  if (opoint < BEGV ())
    set_point_without_hooks (BEGV ());
  else if (opoint > ZV ())
    set_point_without_hooks (ZV ());
  else if (chars_modiff != buffer->text->chars_modiff)
    set_point_without_hooks (opoint);
  else
    temp_set_point_both (current_buffer, opoint, opoint_byte);
  // The old buffer's point is restored only if the buffer is live and the position still
  // accessible. When it is the window's own buffer, LPOINT differs from OPOINT only if the forced
  // start moved point; the byte position is then worked out anew, as lpoint_byte belongs to the
  // place before the move.
  set_buffer_internal_1 (old);
  if (BUFFER_LIVE_P (old) && lpoint <= BUF_ZV (old) && lpoint >= BUF_BEGV (old)
      && old != buffer)
    temp_set_point_both (old, lpoint, lpoint_byte);
  else if (BUFFER_LIVE_P (old) && old == buffer && lpoint != opoint && lpoint <= BUF_ZV (old)
           && lpoint >= BUF_BEGV (old))
    temp_set_point_both (old, lpoint, buf_charpos_to_bytepos (old, lpoint));
  unbind_to (count, Qnil);
}
