// The screen update of graphical frames, window by window.  Each window's
// desired rows are compared with its current rows; only the glyphs that
// differ are drawn, through the frame's redisplay interface, and every
// row written is then made current by exchanging storage with the
// desired row.

#include <algorithm>
#include <vector>

#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_expose.h"
#include "redisplay_output/fringe.h"
#include "redisplay_output/xdisp_mouse.h"
#include "redisplay_output/xdisp_phys_cursor.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_pending.h"
#include "frames_windows/window.h"
#include "lisp_library/hash_table.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/xdisp.h"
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

// ---- Moving rows already on the screen ----

namespace {

// One distinct row contents among the rows considered, with how often it
// occurs among the current and the desired rows.
struct row_entry
{
  int old_uses, new_uses;
  int new_line_number;          // the desired row of its last occurrence
  size_t bucket;                // in row_table
  glyph_row *row;               // showing the contents
  row_entry *next;              // in the same bucket
};

}  // namespace

// The tables of the row-scrolling pass: reused from call to call, grown
// on demand and never shrunk.  Only the buckets used are cleared after a
// pass, so that a pass costs in the rows it looks at.
static std::vector<row_entry *> row_table;
static std::vector<row_entry> row_entry_pool;
static int row_entries_used;
static std::vector<row_entry *> old_lines, new_lines;
static std::vector<row_run> run_pool;
static std::vector<row_run *> runs;

// The entry of ROW's contents, made when it is the first of them.
static row_entry *
add_row_entry (glyph_row *row)
{
  size_t bucket = row_contents_hash (row) % row_table.size ();
  row_entry *entry = row_table[bucket];
  while (entry && !row_equal_p (entry->row, row, true))
    entry = entry->next;
  if (!entry)
    {
      entry = &row_entry_pool[row_entries_used++];
      *entry = { 0, 0, 0, bucket, row, row_table[bucket] };
      row_table[bucket] = entry;
    }
  return entry;
}

// Whether rows [Y, Y + HEIGHT) and [Y2, Y2 + HEIGHT2) meet.
static bool
spans_meet_p (int y, int height, int y2, int height2)
{
  return y < y2 + height2 && y2 < y + height;
}

// Keep RUNS ordered by decreasing height after the run at index J, still
// holding rows, became lower: it moves down past the higher ones.
static void
resort_run (int j, int nruns)
{
  row_run *p = runs[j];
  int k = nruns - 1;
  while (runs[k]->row_count == 0 || runs[k]->height < p->height)
    k--;
  std::move (runs.begin () + j + 1, runs.begin () + k + 1, runs.begin () + j);
  runs[k] = p;
}

// Find the rows of W's desired matrix from FIRST_INDEX on that its
// current matrix already shows elsewhere, move them on the screen with
// one pixel copy per run of consecutive rows, the highest runs first,
// and make them current.  -1: every row was already in place; 1: rows
// were moved (the rest must be written); 0: nothing moved.
static int
scrolling_window (struct window *w, int first_index)
{
  glyph_matrix *current = w->current_matrix, *desired = w->desired_matrix;
  redisplay_interface *rif = window_rif (w);
  const int yb = window_text_bottom_y (w);

  // Rows equal and in place at the top are only made current.
  int i = first_index;
  for (; i < current->nrows - 1; i++)
    {
      glyph_row *c = MATRIX_ROW (current, i), *d = MATRIX_ROW (desired, i);
      if (c->stipple)
        return 0;
      if (!c->enabled || !d->enabled || d->redraw_fringes || c->y != d->y
          || MATRIX_ROW_BOTTOM_Y (c) > yb || MATRIX_ROW_BOTTOM_Y (d) > yb
          || !row_equal_p (c, d, false))
        break;
      assign_row (c, d);
      d->enabled = false;
    }
  if (!MATRIX_ROW (desired, i)->enabled)
    return -1;
  // A stipple's pattern is anchored to the frame: moved, it would not
  // line up.
  for (int j = i; j < current->nrows - 1; j++)
    if (current->rows[j].stipple)
      return 0;

  // The rows considered end with the last that ends inside the text area.
  const int first_old = i, first_new = i;
  int last_new = first_new + 1;
  while (last_new < desired->nrows - 1)
    {
      if (!desired->rows[last_new].enabled)
        return 0;
      int bottom = MATRIX_ROW_BOTTOM_Y (desired->rows + last_new);
      if (bottom <= yb)
        last_new++;
      if (bottom >= yb)
        break;
    }
  int last_old = first_old + 1;
  while (last_old < current->nrows - 1)
    {
      int bottom = MATRIX_ROW_BOTTOM_Y (current->rows + last_old);
      if (bottom <= yb)
        last_old++;
      if (bottom >= yb)
        break;
    }

  // Rows equal and in place at the bottom are left to the row update.
  while (last_new - 1 > first_new && last_old - 1 > first_old)
    {
      glyph_row *c = MATRIX_ROW (current, last_old - 1), *d = MATRIX_ROW (desired, last_new - 1);
      if (!c->enabled || c->y != d->y || d->redraw_fringes || !row_equal_p (d, c, false))
        break;
      last_new--;
      last_old--;
    }
  if (last_new == first_new)
    return 0;

  const size_t n = size_t (current->nrows) + size_t (desired->nrows);
  if (old_lines.size () < size_t (current->nrows))
    old_lines.resize (current->nrows);
  if (new_lines.size () < size_t (desired->nrows))
    new_lines.resize (desired->nrows);
  if (row_table.size () < 3 * n)
    row_table.assign (size_t (next_almost_prime (intmax_t (3 * n))), nullptr);
  if (row_entry_pool.size () < n)
    row_entry_pool.resize (n);
  if (run_pool.size () < size_t (desired->nrows))
    {
      run_pool.resize (desired->nrows);
      runs.resize (desired->nrows);
    }
  row_entries_used = 0;

  for (int j = first_old; j < last_old; j++)
    {
      glyph_row *c = MATRIX_ROW (current, j);
      old_lines[j] = c->enabled ? add_row_entry (c) : nullptr;
      if (old_lines[j])
        old_lines[j]->old_uses++;
    }
  for (int j = first_new; j < last_new; j++)
    {
      row_entry *entry = add_row_entry (MATRIX_ROW (desired, j));
      entry->new_uses++;
      entry->new_line_number = j;
      new_lines[j] = entry;
    }

  // A row whose contents occur once on each side anchors a run, which
  // grows over the neighbours that moved with it.
  int nruns = 0;
  for (int j = first_old; j < last_old;)
    {
      row_entry *entry = old_lines[j];
      if (!entry || entry->old_uses != 1 || entry->new_uses != 1)
        {
          j++;
          continue;
        }
      row_run *run = &run_pool[nruns];
      int to = entry->new_line_number;
      *run = { MATRIX_ROW (desired, to)->y, MATRIX_ROW (current, j)->y, to, j,
               MATRIX_ROW (current, j)->height, 1 };
      for (int o = j - 1, d = to - 1; o > first_old && d > first_new && old_lines[o] == new_lines[d];
           o--, d--)
        {
          int h = MATRIX_ROW (current, o)->height;
          run->from_row--, run->to_row--, run->row_count++;
          run->height += h, run->from_y -= h, run->to_y -= h;
        }
      for (int o = j + 1, d = to + 1; o < last_old && d < last_new && old_lines[o] == new_lines[d];
           o++, d++)
        {
          run->row_count++;
          run->height += MATRIX_ROW (current, o)->height;
        }
      int k = 0;
      while (k < nruns && runs[k]->height > run->height)
        k++;
      std::move_backward (runs.begin () + k, runs.begin () + nruns, runs.begin () + nruns + 1);
      runs[k] = run;
      nruns++;
      j += run->row_count;
    }

  for (int r_index = 0; r_index < nruns; r_index++)
    {
      row_run *r = runs[r_index];
      if (r->row_count == 0)
        continue;
      bool moved = r->from_y != r->to_y;
      if (moved)
        {
          rif->clear_window_mouse_face (w);
          rif->scroll_run (w, r);
        }

      // Later runs must not copy what R put in place, nor read what it
      // covered.
      for (int j = nruns - 1; j > r_index; j--)
        {
          row_run *p = runs[j];
          bool cut = false;
          if (p->row_count > 0 && spans_meet_p (p->to_y, p->height, r->to_y, r->height))
            {
              if (p->to_y < r->to_y)
                {
                  p->row_count = r->to_row - p->to_row;
                  p->height = r->to_y - p->to_y;
                  cut = true;
                }
              else
                {
                  int rows_copied = r->to_row + r->row_count - p->to_row;
                  if (p->row_count <= rows_copied)
                    p->row_count = 0;
                  else
                    {
                      int pixels_copied = r->to_y + r->height - p->to_y;
                      p->from_row += rows_copied, p->to_row += rows_copied;
                      p->row_count -= rows_copied;
                      p->from_y += pixels_copied, p->to_y += pixels_copied;
                      p->height -= pixels_copied;
                      cut = true;
                    }
                }
            }
          if (moved && spans_meet_p (p->from_y, p->height, r->to_y, r->height))
            p->row_count = 0;
          if (cut && p->row_count > 0)
            resort_run (j, nruns);
        }

      // The rows now on the screen become current.
      for (int j = 0; j < r->row_count; j++)
        {
          glyph_row *to = MATRIX_ROW (current, r->to_row + j);
          glyph_row *from = MATRIX_ROW (desired, r->to_row + j);
          bool overlapped = to->overlapped;
          from->redraw_fringes = from->fringe_periodic;
          assign_row (to, from);
          to->overlapped |= overlapped;
          from->enabled = false;
        }
    }

  for (int j = 0; j < row_entries_used; j++)
    row_table[row_entry_pool[j].bucket] = nullptr;
  return nruns > 0 ? 1 : 0;
}

// ---- Rows whose ink reaches into their neighbours ----

// Write the current rows of W that a neighbour's ink was drawn over
// whole, and forget that they were.
static void
redraw_overlapped_rows (struct window *w, int yb)
{
  redisplay_interface *rif = window_rif (w);
  glyph_matrix *m = w->current_matrix;
  for (int i = 0; i < m->nrows; i++)
    {
      glyph_row *row = MATRIX_ROW (m, i);
      if (!row->enabled)
        break;
      if (row->mode_line)
        continue;
      if (row->overlapped)
        {
          for (row_area area : { LEFT_MARGIN_AREA, TEXT_AREA, RIGHT_MARGIN_AREA })
            {
              output_cursor_to (w, i, 0, row->y, area == TEXT_AREA ? row->x : 0);
              if (row->area_used[area] > 0)
                rif->write_glyphs (w, row, row->area_start[area], area, row->area_used[area]);
              rif->clear_end_of_line (w, row, area, -1);
            }
          row->overlapped = false;
        }
      if (MATRIX_ROW_BOTTOM_Y (row) >= yb)
        break;
    }
}

// Draw again the ink of W's rows that reaches into a neighbour, and mark
// those neighbours overlapped.
static void
redraw_overlapping_rows (struct window *w, int yb)
{
  redisplay_interface *rif = window_rif (w);
  glyph_matrix *m = w->current_matrix;
  for (int i = 0; i < m->nrows; i++)
    {
      glyph_row *row = MATRIX_ROW (m, i);
      if (!row->enabled)
        break;
      if (row->mode_line)
        continue;
      int bottom = MATRIX_ROW_BOTTOM_Y (row);
      if (row->overlapping)
        {
          int overlaps = 0;
          if (row->ink_ascent > row->ascent && i > 0 && !m->rows[i - 1].overlapped)
            overlaps |= OVERLAPS_PRED;
          if (row->ink_height - row->ink_ascent > row->height - row->ascent && bottom < yb
              && i + 1 < m->nrows && !m->rows[i + 1].overlapped)
            overlaps |= OVERLAPS_SUCC;
          if (overlaps)
            {
              for (row_area area : { LEFT_MARGIN_AREA, TEXT_AREA, RIGHT_MARGIN_AREA })
                if (row->area_used[area] > 0)
                  rif->fix_overlapping_area (w, row, area, overlap_kind (overlaps));
              if (overlaps & OVERLAPS_PRED)
                m->rows[i - 1].overlapped = true;
              if (overlaps & OVERLAPS_SUCC)
                m->rows[i + 1].overlapped = true;
            }
        }
      if (bottom >= yb)
        break;
    }
}

// ---- The cursor after the update ----

// Put W's output cursor where its cursor goes: after the echo area's
// text while a prompt shows there, else where redisplay wants it.
static void
set_window_cursor_after_update (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  glyph_matrix *m = w->current_matrix;
  lisp_value self = make_lisp_ptr (w, Lisp_Vectorlike);
  int hpos = w->cursor.hpos, vpos = w->cursor.vpos, x = w->cursor.x, y = w->cursor.y;
  if (cursor_in_echo_area && !NILP (echo_area_current_buffer ()) && w->mini
      && EQ (self, echo_area_window) && EQ (f->minibuffer_window, self))
    {
      hpos = vpos = x = y = 0;
      int yb = window_text_bottom_y (w);
      for (int i = 0; i < m->nrows; i++)
        {
          glyph_row *row = MATRIX_ROW (m, i);
          if (!row->enabled)
            break;
          const glyph *g = row->area_start[TEXT_AREA];
          int used = row->area_used[TEXT_AREA];
          if (used > 0 && g[0].charpos >= 0)
            {
              // The last glyph that shows text.
              int last = used - 1;
              while (last > 0 && g[last].charpos < 0)
                last--;
              int width = 0;
              for (int k = 0; k < last; k++)
                width += g[k].pixel_width;
              hpos = last, vpos = i, x = width, y = row->y;
            }
          if (MATRIX_ROW_BOTTOM_Y (row) > yb)
            break;
        }
    }
  hpos = std::clamp (hpos, -1, m->matrix_w - 1);
  vpos = std::clamp (vpos, 0, m->nrows - 1);
  output_cursor_to (w, vpos, hpos, y, x);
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
  if (cursor_on_p)
    {
      display_and_set_cursor (w, true, w->output_cursor.hpos, w->output_cursor.vpos,
                              w->output_cursor.x, w->output_cursor.y);
      if (hl && cursor_in_mouse_face_p (w))
        mouse_face_overwritten_p = true;
    }
  draw_window_edges (w);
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

      // Rows already on the screen are moved rather than drawn again.
      bool changed = false, all_in_place = false;
      int vpos = first;
      while (vpos < last && !MATRIX_ROW (desired, vpos)->enabled)
        vpos++;
      if (vpos < last && !desired->no_scrolling)
        switch (scrolling_window (w, first))
          {
          case -1:
            all_in_place = true;
            break;
          case 1:
            force_p = changed = true;
            break;
          }

      bool reached_bottom = false;
      int n_updated = 0;
      if (!all_in_place)
        for (vpos = first; vpos < last && (force_p || !detect_input_pending ()); vpos++)
          {
            glyph_row *row = MATRIX_ROW (desired, vpos);
            if (!row->enabled)
              continue;
            if (!force_p && ++n_updated % preempt == 0)
              detect_input_pending_ignore_squeezables ();
            changed |= update_window_line (w, vpos, &mouse_face_overwritten);
            if (MATRIX_ROW_BOTTOM_Y (row) >= yb)
              {
                reached_bottom = true;
                disable_current_rows_from (w, vpos + 1);
              }
          }
      paused = !all_in_place && vpos < last;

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
      if (!paused && !w->pseudo_window_p)
        {
          if (changed && window_rif (w)->fix_overlapping_area)
            {
              redraw_overlapped_rows (w, yb);
              redraw_overlapping_rows (w, yb);
            }
          set_window_cursor_after_update (w);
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
