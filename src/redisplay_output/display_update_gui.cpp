// The screen update of graphical frames, window by window.  Each window's
// desired rows are compared with its current rows; only the glyphs that
// differ are drawn, through the frame's redisplay interface, and every
// row written is then made current by exchanging storage with the
// desired row.

#include <algorithm>

#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/fringe.h"
#include "redisplay_output/xdisp_mouse.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_pending.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"

static redisplay_interface *
window_rif (struct window *w)
{
  return FRAME_RIF (WINDOW_XFRAME (w));
}

// Writes and clears of W start at glyph HPOS, area-relative pixel X, of
// row VPOS at window pixel Y.
static void
output_cursor_to (struct window *w, int vpos, int hpos, int y, int x)
{
  w->output_cursor.vpos = vpos;
  w->output_cursor.hpos = hpos;
  w->output_cursor.y = y;
  w->output_cursor.x = x;
}

static bool
phys_cursor_in_row_p (struct window *w, int vpos)
{
  return w->phys_cursor_on_p && w->phys_cursor.vpos == vpos;
}

// ---- One row ----

// Rewrite margin AREA of desired row VPOS of W whole.
static void
update_marginal_area (struct window *w, glyph_row *updated_row, row_area area, int vpos)
{
  redisplay_interface *rif = window_rif (w);
  output_cursor_to (w, vpos, 0, updated_row->y, 0);
  if (updated_row->area_used[area] > 0)
    rif->write_glyphs (w, updated_row, updated_row->area_start[area], area,
                       updated_row->area_used[area]);
  rif->clear_end_of_line (w, updated_row, area, -1);
}

// Bring the text area of row VPOS of W from its current to its desired
// glyphs, writing only what differs when the row kept its geometry.
// Whether anything was drawn; *PARTIAL_P: equal glyphs were kept.
static bool
update_text_area (struct window *w, int vpos, bool *partial_p)
{
  struct frame *f = WINDOW_XFRAME (w);
  redisplay_interface *rif = window_rif (w);
  glyph_matrix *current = w->current_matrix, *desired = w->desired_matrix;
  glyph_row *crow = MATRIX_ROW (current, vpos), *drow = MATRIX_ROW (desired, vpos);
  int desired_used = drow->area_used[TEXT_AREA];
  *partial_p = false;

  // A mode line at the bottom has its mouse face redrawn by the
  // highlight itself; a tab or header line does not.
  int last_top_row = current->has_tab_line && current->has_header_line ? 1 : 0;
  bool bottom_mode_line = crow->mode_line && vpos > last_top_row;
  if (!crow->enabled || drow->y != crow->y || drow->ascent != crow->ascent
      || drow->ink_ascent != crow->ink_ascent || drow->ink_height != crow->ink_height
      || drow->visible_height != crow->visible_height || drow->x != crow->x || crow->overlapped
      || (crow->mouse_face && !bottom_mode_line))
    {
      output_cursor_to (w, vpos, 0, drow->y, drow->x);
      if (desired_used > 0)
        rif->write_glyphs (w, drow, drow->area_start[TEXT_AREA], TEXT_AREA, desired_used);
      rif->clear_end_of_line (w, drow, TEXT_AREA, -1);
      if (phys_cursor_in_row_p (w, vpos))
        w->phys_cursor_on_p = false;
      return true;
    }

  const glyph *cg = crow->area_start[TEXT_AREA];
  glyph *dg = drow->area_start[TEXT_AREA];
  int current_used = crow->area_used[TEXT_AREA];
  bool overlapping = crow->has_overlapping_glyphs;
  bool changed = false, kept = false, abort_skipping = false;

  // A row whose face extends to the area's end gets at least its last
  // glyph written: drawing it is what extends the face.
  int desired_stop = desired_used;
  if (drow->extends_face
      && (desired_used < current_used || (desired_used == current_used && !crow->extends_face)))
    desired_stop--;
  int stop = std::min (current_used, desired_stop);

  int i = 0, x = drow->x;
  while (i < stop)
    {
      bool can_skip = !abort_skipping;
      if (can_skip && overlapping && i > 0)
        {
          int left, right;
          rif->get_glyph_overhangs (cg + i - 1, f, &left, &right);
          can_skip = right == 0;
        }
      if (can_skip)
        {
          int skip_start = i;
          while (i < stop && glyph_equal_p (dg[i], cg[i]))
            {
              x += dg[i].pixel_width;
              i++;
            }
          kept |= i > skip_start;
          // A current glyph that overhangs to its left is redrawn from
          // the glyphs it covers.
          if (overlapping && i > 0 && i < current_used && current_used != desired_used)
            {
              int left, right;
              rif->get_glyph_overhangs (cg + i, f, &left, &right);
              while (left > 0 && i > 0)
                {
                  i--;
                  x -= dg[i].pixel_width;
                  left -= dg[i].pixel_width;
                }
              if (i < skip_start)
                abort_skipping = true;
            }
        }

      if (i >= desired_used)
        break;
      // Write differing glyphs up to where both rows line up again.
      int start = i, start_x = x, current_x = x;
      bool take_first = !can_skip;
      while (i < stop && (take_first || !glyph_equal_p (dg[i], cg[i])) && x == current_x)
        {
          x += dg[i].pixel_width;
          current_x += cg[i].pixel_width;
          i++;
          take_first = false;
        }
      if (i == start || x != current_x)
        {
          i = start;
          x = start_x;
          break;
        }
      output_cursor_to (w, vpos, start, drow->y, start_x);
      rif->write_glyphs (w, drow, dg + start, TEXT_AREA, i - start);
      changed = kept = true;
    }

  bool all_written = i >= desired_used;
  if (i < desired_used)
    {
      output_cursor_to (w, vpos, i, drow->y, x);
      rif->write_glyphs (w, drow, dg + i, TEXT_AREA, desired_used - i);
      changed = true;
    }

  if (drow->extends_face)
    ;
  else if (crow->extends_face)
    {
      if (all_written)
        output_cursor_to (w, vpos, i, drow->y, drow->row_width);
      rif->clear_end_of_line (w, drow, TEXT_AREA, -1);
      changed = true;
    }
  else if (drow->row_width < crow->row_width)
    {
      if (all_written)
        output_cursor_to (w, vpos, i, drow->y, drow->row_width);
      bool cursor_past_end
        = phys_cursor_in_row_p (w, vpos)
          && (drow->reversed ? w->phys_cursor.hpos < 0 : w->phys_cursor.hpos >= desired_used - 1);
      if (cursor_past_end)
        {
          w->phys_cursor_on_p = false;
          rif->clear_end_of_line (w, drow, TEXT_AREA, -1);
        }
      else
        rif->clear_end_of_line (w, drow, TEXT_AREA, crow->row_width);
      changed = true;
    }

  *partial_p = kept && i > 0;
  return changed;
}

// Bring row VPOS of W up to date and make it current.  Whether anything
// was drawn; *MOUSE_FACE_OVERWRITTEN_P is set when a highlighted row was.
static bool
update_window_line (struct window *w, int vpos, bool *mouse_face_overwritten_p)
{
  redisplay_interface *rif = window_rif (w);
  glyph_row *crow = MATRIX_ROW (w->current_matrix, vpos);
  glyph_row *drow = MATRIX_ROW (w->desired_matrix, vpos);
  bool changed = false, partial = false;

  if (drow->mode_line || drow->visible_height > 0)
    {
      if (!drow->full_width && w->left_margin_cols > 0)
        {
          update_marginal_area (w, drow, LEFT_MARGIN_AREA, vpos);
          crow->redraw_fringes = true;
          changed = true;
        }
      if (update_text_area (w, vpos, &partial))
        {
          changed = true;
          if (crow->mouse_face)
            *mouse_face_overwritten_p = true;
        }
      if (!drow->full_width && w->right_margin_cols > 0)
        {
          update_marginal_area (w, drow, RIGHT_MARGIN_AREA, vpos);
          changed = true;
        }
      if (!crow->enabled || drow->y != crow->y || drow->visible_height != crow->visible_height
          || drow->cursor_in_fringe != crow->cursor_in_fringe
          || drow->overlay_arrow_bitmap != crow->overlay_arrow_bitmap
          || drow->mode_line != crow->mode_line
          || drow->exact_window_width != crow->exact_window_width
          || (drow->continuation_width > 0) != (crow->continuation_width > 0)
          || crow->redraw_fringes)
        rif->after_update_window_line (w, drow);
    }

  // Kept glyphs drawn over a stipple still show it.
  bool stipple = crow->stipple;
  make_current (w->desired_matrix, w->current_matrix, vpos);
  if (partial && stipple)
    crow->stipple = true;
  if (crow->redraw_fringes && !w->pseudo_window_p)
    {
      draw_row_fringe_bitmaps (w, crow);
      crow->redraw_fringes = false;
    }
  return changed;
}

// ---- One window ----

void
gui_update_window_begin (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  redisplay_interface *rif = window_rif (w);
  block_input ();
  if (rif->update_window_begin)
    rif->update_window_begin (w);
  w->output_cursor = w->cursor;
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (hl && hl->mouse_frame == f)
    {
      hl->deferred = true;
      if (f->garbaged)
        hl->window = Qnil;
    }
  unblock_input ();
}

void
gui_update_window_end (struct window *w, bool cursor_on_p, bool mouse_face_overwritten_p)
{
  if (w->pseudo_window_p)
    return;
  struct frame *f = WINDOW_XFRAME (w);
  redisplay_interface *rif = window_rif (w);
  block_input ();
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (mouse_face_overwritten_p && hl)
    {
      // The highlight is drawn anew once the frame is up to date.
      hl->start_row = hl->start_col = hl->end_row = hl->end_col = -1;
      hl->window = Qnil;
    }
  if (rif->update_window_end)
    rif->update_window_end (w, cursor_on_p, mouse_face_overwritten_p);
  unblock_input ();
}

// Disable rows FROM .. the last but one of W's current matrix: they lie
// below the text area's bottom.
static void
disable_current_rows_from (struct window *w, int from)
{
  glyph_matrix *m = w->current_matrix;
  for (int i = from; i < m->nrows - 1; i++)
    m->rows[i].enabled = false;
}

bool
update_window (struct window *w, bool force_p)
{
  glyph_matrix *desired = w->desired_matrix;
  bool paused = false;
  if (!force_p && detect_input_pending_ignore_squeezables () && NILP (Vtrack_mouse))
    paused = true;
  else
    {
      gui_update_window_begin (w);
      int yb = window_text_bottom_y (w);
      int preempt = preempt_count ();
      bool mouse_face_overwritten = false;

      // The tab and header lines are written after the text.
      int first = 0;
      int tab_line_vpos = -1, header_line_vpos = -1;
      if (desired->nrows > 1 && desired->rows[0].mode_line && desired->rows[0].tab_line)
        tab_line_vpos = first++;
      if (first < desired->nrows - 1 && desired->rows[first].mode_line)
        header_line_vpos = first++;
      int last = desired->nrows - 1;

      glyph_row *mode_line_row = MATRIX_ROW (desired, last);
      if (mode_line_row->enabled && mode_line_row->mode_line)
        {
          mode_line_row->y = yb + window_scroll_bar_area_height (w);
          update_window_line (w, last, &mouse_face_overwritten);
        }

      bool reached_bottom = false;
      int n_updated = 0;
      int vpos = first;
      for (; vpos < last && (force_p || !detect_input_pending ()); vpos++)
        {
          glyph_row *row = MATRIX_ROW (desired, vpos);
          if (!row->enabled)
            continue;
          if (!force_p && ++n_updated % preempt == 0)
            detect_input_pending_ignore_squeezables ();
          update_window_line (w, vpos, &mouse_face_overwritten);
          if (MATRIX_ROW_BOTTOM_Y (row) >= yb)
            {
              reached_bottom = true;
              disable_current_rows_from (w, vpos + 1);
            }
        }
      paused = vpos < last;

      glyph_matrix *current = w->current_matrix;
      if (!window_wants_mode_line (w))
        MATRIX_MODE_LINE_ROW (current)->enabled = false;
      if (!reached_bottom && !paused)
        for (int i = 0; i < current->nrows - 1; i++)
          if (current->rows[i].enabled && MATRIX_ROW_BOTTOM_Y (current->rows + i) >= yb)
            {
              disable_current_rows_from (w, i + 1);
              break;
            }

      if (tab_line_vpos >= 0 && MATRIX_ROW (desired, tab_line_vpos)->enabled)
        {
          MATRIX_ROW (desired, tab_line_vpos)->y = 0;
          update_window_line (w, tab_line_vpos, &mouse_face_overwritten);
        }
      if (header_line_vpos >= 0 && MATRIX_ROW (desired, header_line_vpos)->enabled)
        {
          MATRIX_ROW (desired, header_line_vpos)->y
            = tab_line_vpos >= 0 ? current_tab_line_height (w) : 0;
          update_window_line (w, header_line_vpos, &mouse_face_overwritten);
        }

      if (!w->pseudo_window_p)
        {
          update_window_fringes (w, false);
          draw_window_fringes (w, true);
        }
      gui_update_window_end (w, !paused, mouse_face_overwritten);
      if (!paused)
        w->must_be_updated_p = false;
    }
  clear_glyph_matrix (desired);
  return paused;
}

// Update every leaf window of the tree at W and its following siblings
// that must be updated; stops at the first that pauses.
static bool
update_window_tree (struct window *w, bool force_p)
{
  bool paused = false;
  for (lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike); WINDOWP (window) && !paused;
       window = XWINDOW (window)->next)
    {
      struct window *leaf = XWINDOW (window);
      if (WINDOWP (leaf->buffer))
        paused = update_window_tree (XWINDOW (leaf->buffer), force_p);
      else if (leaf->must_be_updated_p)
        paused = update_window (leaf, force_p);
    }
  return paused;
}

bool
update_gui_frame (struct frame *f, bool force_p)
{
  frame_matrix_frame = nullptr;
  update_begin (f);
  if (WINDOWP (f->tab_bar_window) && XWINDOW (f->tab_bar_window)->must_be_updated_p)
    {
      struct window *w = XWINDOW (f->tab_bar_window);
      update_window (w, true);
      w->must_be_updated_p = false;
      // The string shown becomes the current one; the old one is reused.
      std::swap (f->desired_tab_bar_string, f->current_tab_bar_string);
    }
  bool paused = update_window_tree (XWINDOW (f->root_window), force_p);
  // A mini-window of F's own that is not on the root's chain.
  bool chained = false;
  for (lisp_value w = f->root_window; WINDOWP (w); w = XWINDOW (w)->next)
    chained |= EQ (w, f->minibuffer_window);
  if (!paused && !chained && WINDOWP (f->minibuffer_window)
      && EQ (XWINDOW (f->minibuffer_window)->frame, make_lisp_ptr (f, Lisp_Vectorlike)))
    paused = update_window_tree (XWINDOW (f->minibuffer_window), force_p);
  update_end (f);
  if (mouse_highlight *hl = frame_mouse_highlight (f); hl && hl->mouse_frame == f)
    hl->deferred = false;
  return paused;
}

void
update_single_window (struct window *w)
{
  if (!w->must_be_updated_p)
    return;
  struct frame *f = WINDOW_XFRAME (w);
  frame_matrix_frame = nullptr;
  update_begin (f);
  update_window (w, true);
  update_end (f);
  w->must_be_updated_p = false;
}
