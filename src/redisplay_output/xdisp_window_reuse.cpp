// The strategies of one window's redisplay that keep the current matrix:
// after an edit only the changed rows are laid out and the rows below
// move on the screen (one pixel copy on a window system, one line
// insertion or deletion on a text terminal); an edit wholly above the
// window start or below its end lays out nothing; after the start moved
// by a few lines only the rows that come into view are laid out.  The
// walks count in pixels, which on a text terminal are its lines.

#include "redisplay_output/xdisp_window_reuse.h"

#include <algorithm>

#include "display_layout/window_box.h"
#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_mouse.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/display_line.h"
#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

// Overlay strings are examined in chunks of this many (the iterator's
// own array).
constexpr int OVERLAY_STRING_CHUNK = 16;

// ---- Rows ----

// The first row of M that shows text: past a tab line and a header line.
static glyph_row *
first_text_row (glyph_matrix *m)
{
  glyph_row *row = m->rows;
  for (int skip = 0; skip < 2 && row < m->rows + m->nrows && row->mode_line; skip++)
    row++;
  return row;
}

// The index one past the last row of W's matrix M that can show text.
static int
bottom_text_vpos (struct window *w, glyph_matrix *m)
{
  return m->nrows - (window_wants_mode_line (w) ? 1 : 0);
}

// Whether POOL's glyph storage holds ROW, its areas in order.
[[maybe_unused]] static bool
row_in_pool_p (const glyph_row *row, const glyph_pool *pool)
{
  for (int area = LEFT_MARGIN_AREA; area < LAST_AREA; area++)
    if (row->area_start[area] > row->area_start[area + 1])
      return false;
  return pool->glyphs <= row->area_start[LEFT_MARGIN_AREA]
         && row->area_start[LAST_AREA] <= pool->glyphs + pool->allocated;
}

// Whether every row of M, a window matrix of text frame F, lies in one of
// F's two pools: making a row current exchanges its storage with the
// desired row's, so that either pool may hold it, but moving rows must
// only ever exchange pointers into them.
[[maybe_unused]] static bool
rows_in_pools_p (const glyph_matrix *m, const struct frame *f)
{
  for (const glyph_row *row = m->rows; row < m->rows + m->nrows; row++)
    if (!row_in_pool_p (row, f->current_pool) && !row_in_pool_p (row, f->desired_pool))
      return false;
  return true;
}

static bool
row_ends_mid_char_p (const glyph_row *row)
{
  return row->end.dpvec_index > 0 || row->end.overlay_string_index >= 0 || row->ends_mid_char;
}

// A position plainly in buffer text: not inside a string or a display
// vector.
static bool
plain_position_p (const display_position &pos)
{
  return pos.overlay_string_index < 0 && pos.string_pos.charpos < 0 && pos.dpvec_index < 0;
}

// The tab-line and header-line heights W wants above its text.
static int
top_lines_height (struct window *w)
{
  return (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
         + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
}

// Set W's window-end record from ROW of its matrix M.
static void
set_window_end_from_row (struct window *w, glyph_matrix *m, const glyph_row *row)
{
  w->window_end_pos = Z () - row->max_pos.charpos;
  w->window_end_bytepos = Z_BYTE () - row->max_pos.bytepos;
  w->window_end_vpos = MATRIX_ROW_VPOS (row, m);
}

// ---- Starting the iterator at a row boundary ----

// POS shows the ellipsis of invisible text that ends there.
static bool
in_ellipses_for_invisible_text_p (const display_position &pos, struct window *w)
{
  ptrdiff_t charpos = pos.pos.charpos;
  if (pos.dpvec_index < 0 || pos.overlay_string_index >= 0 || pos.string_pos.charpos >= 0
      || charpos <= BEGV ())
    return false;
  lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
  lisp_value spec = BVAR (current_buffer, invisibility_spec);
  if (EQ (spec, Qt))
    return false;   // no ellipses under a spec of t
  lisp_value here = Fget_char_property (make_fixnum (charpos), Qinvisible, window);
  if (invisible_prop (here, spec) != 0)
    return false;
  lisp_value before = Fget_char_property (make_fixnum (charpos - 1), Qinvisible, window);
  return invisible_prop (before, spec) == 2;
}

// Start IT for W at POS.  Positions inside strings or display vectors
// are refused (false, IT unusable): the callers then lay out from
// scratch.  False too, with IT ready, when the overlay strings at POS
// hold a newline, which may make the rows before start elsewhere.
static bool
init_from_display_pos (display_iterator *it, struct window *w, const display_position &pos)
{
  ptrdiff_t charpos = pos.pos.charpos, bytepos = pos.pos.bytepos;
  if (in_ellipses_for_invisible_text_p (pos, w))
    {
      charpos--;
      bytepos = CHAR_TO_BYTE (charpos);
    }
  else if (!plain_position_p (pos))
    return false;
  init_iterator (it, w, charpos, bytepos, nullptr, DEFAULT_FACE_ID);
  it->first_vpos = (window_wants_tab_line (w) ? 1 : 0) + (window_wants_header_line (w) ? 1 : 0);
  for (ptrdiff_t i = 0; i < std::min<ptrdiff_t> (it->n_overlay_strings, OVERLAY_STRING_CHUNK); i++)
    {
      lisp_value s = it->overlay_strings[i];
      if (STRINGP (s) && memchr (SDATA (s), '\n', size_t (SBYTES (s))))
        return false;
    }
  return true;
}

// Start IT for W where ROW ends, the continuation width carried over.
static bool
init_to_row_end (display_iterator *it, struct window *w, const glyph_row *row)
{
  if (!init_from_display_pos (it, w, row->end))
    return false;
  if (row->continued)
    it->continuation_lines_width = row->continuation_width + row->row_width;
  // A composition that a backward bidi scan is in the middle of would be
  // missed from here.
  if (it->bidi_p && get_next_display_element (it) && it->bidi_it.scan_direction == -1
      && it->cmp_it.id >= 0)
    return false;
  return true;
}

// ---- Finding the rows to keep ----

// The last row of W's current matrix wholly before the first change.
static glyph_row *
find_last_unchanged_at_beg_row (struct window *w)
{
  glyph_matrix *m = w->current_matrix;
  ptrdiff_t first_changed = 1 + current_buffer->text->beg_unchanged;
  int yb = window_text_bottom_y (w);
  glyph_row *end = m->rows + bottom_text_vpos (w, m), *found = nullptr;
  for (glyph_row *row = first_text_row (m);
       row < end && row->enabled && row->displays_text && row->min_pos.charpos < first_changed;
       row++)
    {
      if (row->max_pos.charpos <= first_changed && !row->ends_at_zv
          && !(row->max_pos.charpos == first_changed && (row->continued || row->exact_window_width))
          && row->end.pos.charpos <= ZV ())
        found = row;
      if (MATRIX_ROW_BOTTOM_Y (row) >= yb)
        break;
    }
  return found;
}

// The highest row of W's current matrix wholly after the last change;
// *DELTA and *DELTA_BYTES receive how far the text after the change
// moved.
static glyph_row *
find_first_unchanged_at_end_row (struct window *w, ptrdiff_t *delta, ptrdiff_t *delta_bytes)
{
  *delta = *delta_bytes = 0;
  glyph_matrix *m = w->current_matrix;
  if (w->window_end_pos >= current_buffer->text->end_unchanged || w->window_end_vpos < 0
      || w->window_end_vpos >= bottom_text_vpos (w, m))
    return nullptr;
  glyph_row *row = MATRIX_ROW (m, w->window_end_vpos);
  if (!row->enabled || !row->displays_text)
    return nullptr;
  *delta = Z () - (row->max_pos.charpos + w->window_end_pos);
  *delta_bytes = Z_BYTE () - (row->max_pos.bytepos + w->window_end_bytepos);
  // The last unchanged position before the change, as the matrix counts.
  ptrdiff_t last_unchanged = Z () - current_buffer->text->end_unchanged + 1 - *delta;
  glyph_row *first = first_text_row (m), *found = nullptr;
  for (; row > first && row->enabled && row->displays_text; row--)
    {
      if (row->min_pos.charpos < last_unchanged)
        break;
      found = row;
    }
  return found;
}

// ---- Moving rows ----

// After W's current rows moved, let a full-width window's frame rows on
// a text terminal use the same glyph storage again.
static void
sync_frame_with_window_matrix_rows (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  glyph_matrix *wm = w->current_matrix, *fm = f->current_matrix;
  if (!fm || FRAME_WINDOW_P (f) || wm->matrix_x != 0)
    return;
  // The window's rows are the frame's: they are in the same storage.
  eassert (wm->pool == fm->pool);
  for (int i = 0; i < wm->nrows && wm->matrix_y + i < fm->nrows; i++)
    {
      glyph_row *wrow = wm->rows + i, *frow = fm->rows + wm->matrix_y + i;
      glyph *start = wrow->area_start[LEFT_MARGIN_AREA], *end = wrow->area_start[LAST_AREA];
      frow->area_start[LEFT_MARGIN_AREA] = frow->area_start[TEXT_AREA] = start;
      frow->area_start[RIGHT_MARGIN_AREA] = frow->area_start[LAST_AREA] = end;
      frow->contents_hash = wrow->contents_hash;
      if (!wrow->enabled)
        frow->enabled = false;
    }
}

// Move W's screen lines from FIRST_UNCHANGED_VPOS on by DVPOS lines
// inside the window's text area, on a text terminal.  IN_WINDOW sets the
// terminal window to the text area (a scroll region where the terminal
// has one) around the move; else, or without a region, the lines pushed
// past the text area's end are deleted and inserted again, so that the
// mode line and what lies below stay where they are.
static void
scroll_text_lines (struct window *w, int first_unchanged_vpos, int dvpos, bool in_window)
{
  struct frame *f = WINDOW_XFRAME (w);
  bool region = in_window && frame_tty_display (f)->scroll_region_ok;
  int from = w->top_line + first_unchanged_vpos;
  int end = w->top_line + (window_wants_tab_line (w) ? 1 : 0)
            + (window_wants_header_line (w) ? 1 : 0) + window_internal_height (w);
  if (in_window)
    set_terminal_window (f, end);
  if (dvpos > 0)
    {
      if (!region)
        ins_del_lines (f, end - dvpos, -dvpos);
      ins_del_lines (f, from, dvpos);
    }
  else
    {
      ins_del_lines (f, from + dvpos, dvpos);
      if (!region)
        ins_del_lines (f, end + dvpos, -dvpos);
    }
  if (in_window)
    set_terminal_window (f, 0);
}

// W's text rows from matrix row FROM_VPOS to the text area's end, moved
// DVPOS rows down (up when negative): in window pixels from FROM_Y to
// TO_Y, HEIGHT of them staying in view.
struct screen_rows_move
{
  int from_vpos, dvpos;
  int from_y, to_y, height;
};

// How a text terminal moves the lines: inside a scroll region around the
// window's text where it has one, the output sent at once; or by what
// costs less of that and a deletion with an insertion, the output going
// with the frame update that writes the exposed rows, in one write (a
// deletion and an insertion cost less than setting a scroll region
// around one of them and resetting it, and leave the cursor where the
// exposed rows are written next; the region serves terminals that move
// lines only inside one, or keep lines below the screen that a deletion
// would bring back).
enum class tty_lines
{
  in_region,
  cheapest,
};

// Move W's rows on its screen as MOVE says, the mouse highlight cleared
// first: on a window system one pixel copy inside an update of the
// window (the back end erases the cursor before it copies), on a text
// terminal line insertions and deletions as LINES says.  The copy is
// not bracketed as an update of the frame: ending one puts what was
// drawn on the screen at once, and the frame update that writes the new
// rows shows the moved ones with them.
static void
move_screen_rows (struct window *w, const screen_rows_move &move, tty_lines lines)
{
  struct frame *f = WINDOW_XFRAME (w);
  if (FRAME_WINDOW_P (f))
    {
      redisplay_interface *rif = FRAME_RIF (f);
      row_run run {};
      run.from_y = move.from_y;
      run.to_y = move.to_y;
      run.height = move.height;
      gui_update_window_begin (w);
      rif->clear_window_mouse_face (w);
      rif->scroll_run (w, &run);
      gui_update_window_end (w, false, false);
      return;
    }
  gui_clear_window_mouse_face (w);
  if (lines == tty_lines::in_region)
    {
      update_begin (f);
      scroll_text_lines (w, move.from_vpos, move.dvpos, true);
      update_end (f);
      return;
    }
  tty_display *caps = frame_tty_display (f);
  bool pair = (caps->TS_ins_line || caps->TS_ins_multi_lines)
              && (caps->TS_del_line || caps->TS_del_multi_lines) && !caps->memory_below_frame;
  scroll_text_lines (w, move.from_vpos, move.dvpos, !pair);
}

// Whether W's rows can be moved on its frame's screen: any window on a
// window system; on a text terminal that inserts and deletes lines, a
// window as wide as the frame, as line operations move whole screen
// lines.  The initial frame has no screen.
static bool
screen_rows_movable_p (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  if (FRAME_WINDOW_P (f))
    return true;
  if (!FRAME_TERMCAP_P (f))
    return false;
  tty_display *caps = frame_tty_display (f);
  return caps && caps->line_ins_del_ok
         && w->total_cols >= XWINDOW (f->root_window)->total_cols;
}

// ---- The changed-lines update ----

// Whether the changed-lines update can serve W at all.
static bool
changed_lines_applicable_p (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  struct buffer *b = current_buffer;
  if (w->mini || windows_or_buffers_changed || f->cursor_type_changed
      || w->last_overlay_modified != b->text->overlay_modiff || b->clip_changed
      || b->prevent_redisplay_optimizations_p || !screen_rows_movable_p (w))
    return false;
  if (PT () < marker_position (w->start) || w->last_modified == 0 || w->hscroll != 0
      || !w->window_end_valid || !NILP (Vshow_trailing_whitespace)
      || overlay_arrows_changed_p (false) || !NILP (BVAR (b, word_wrap))
      || (!NILP (BVAR (b, bidi_display_reordering)) && NILP (BVAR (b, bidi_paragraph_direction)))
      || !NILP (BVAR (b, extra_line_spacing)) || !NILP (Vdisplay_line_numbers)
      || composition_break_at_point)
    return false;
  // The matrices must be the ones the record describes.
  glyph_matrix *current = w->current_matrix, *desired = w->desired_matrix;
  return current && desired && current->nrows == desired->nrows && w->window_end_vpos >= 0
         && w->window_end_vpos < bottom_text_vpos (w, current);
}

int
try_window_id (struct window *w)
{
  if (!changed_lines_applicable_p (w))
    return CHANGED_LINES_NOT_APPLICABLE;
  struct frame *f = WINDOW_XFRAME (w);
  glyph_matrix *current = w->current_matrix, *desired = w->desired_matrix;
  // A text terminal's window rows live in the frame's pools; a window
  // system's windows own theirs.
  eassert (FRAME_WINDOW_P (f)
           || (current->pool == f->current_pool && desired->pool == f->desired_pool
               && rows_in_pools_p (current, f) && rows_in_pools_p (desired, f)
               && current->matrix_y + current->nrows <= f->current_matrix->nrows));
  buffer_text *t = current_buffer->text;

  // The unchanged stretches, narrowed by the gap when they may be stale.
  if (t->modiff > t->save_modiff || t->beg_unchanged + t->end_unchanged > Z_BYTE ())
    {
      t->beg_unchanged = std::min (t->beg_unchanged, GPT () - 1);
      t->end_unchanged = std::min (t->end_unchanged, Z () - GPT ());
    }
  const ptrdiff_t first_changed = 1 + t->beg_unchanged;
  const ptrdiff_t last_changed = Z () - t->end_unchanged;
  const text_pos start = { marker_position (w->start), marker_byte_position (w->start) };
  const int bottom_vpos = bottom_text_vpos (w, current);
  const int yb = window_text_bottom_y (w);
  glyph_row *first = first_text_row (current);
  glyph_row *end_row = MATRIX_ROW (current, w->window_end_vpos);

  // Every change before the window start: the rows stay, their positions
  // move with the text.
  if (end_row->displays_text
      && ((last_changed < start.charpos && start.charpos == BEGV ())
          || (last_changed < start.charpos - 1 && FETCH_BYTE (start.bytepos - 1) == '\n')))
    {
      ptrdiff_t delta = Z () - (end_row->max_pos.charpos + w->window_end_pos);
      ptrdiff_t delta_bytes = Z_BYTE () - (end_row->max_pos.bytepos + w->window_end_bytepos);
      if (PT () >= end_row->max_pos.charpos + delta)
        return CHANGED_LINES_NOT_APPLICABLE;
      if (start.charpos == first->min_pos.charpos + delta
          && start.bytepos == first->min_pos.bytepos + delta_bytes
          && (PT () < end_row->min_pos.charpos + delta || MATRIX_ROW_BOTTOM_Y (end_row) <= yb))
        {
          if (delta || delta_bytes)
            increment_matrix_positions (current, MATRIX_ROW_VPOS (first, current), bottom_vpos,
                                        delta, delta_bytes);
          if (glyph_row *row = row_containing_pos (w, PT (), first, nullptr, 0))
            set_cursor_from_row (w, row, current, 0, 0, 0, 0);
          return CHANGED_LINES_BEFORE_START;
        }
    }

  // Every change after the window end: nothing on the screen moves.
  if (first_changed >= end_row->max_pos.charpos
      && (current->zv > end_row->max_pos.charpos || first_changed == last_changed))
    {
      if (PT () >= end_row->max_pos.charpos)
        return CHANGED_LINES_NOT_APPLICABLE;
      if (start.charpos == first->min_pos.charpos && start.bytepos == first->min_pos.bytepos
          && (PT () < end_row->min_pos.charpos || MATRIX_ROW_BOTTOM_Y (end_row) <= yb))
        {
          set_window_end_from_row (w, current, end_row);
          if (glyph_row *row = row_containing_pos (w, PT (), first, nullptr, 0))
            set_cursor_from_row (w, row, current, 0, 0, 0, 0);
          return CHANGED_LINES_AFTER_END;
        }
    }

  if ((start.charpos >= first_changed && start.charpos <= last_changed)
      || start.charpos != first->min_pos.charpos || start.bytepos != first->min_pos.bytepos
      || end_row->start.pos.charpos == end_row->end.pos.charpos)
    return CHANGED_LINES_NOT_APPLICABLE;

  // The rows to keep at the top; layout starts where the last one ends.
  display_iterator it;
  glyph_row *last_unchanged_at_beg = find_last_unchanged_at_beg_row (w);
  if (last_unchanged_at_beg)
    {
      while (last_unchanged_at_beg > first
             && (row_ends_mid_char_p (last_unchanged_at_beg)
                 || last_unchanged_at_beg->ends_in_newline_from_string))
        last_unchanged_at_beg--;
      if (row_ends_mid_char_p (last_unchanged_at_beg)
          || last_unchanged_at_beg->ends_in_newline_from_string
          || !init_to_row_end (&it, w, last_unchanged_at_beg)
          || (it.sp > 1 && it.method == GET_FROM_IMAGE && it.image_id == -1))
        return CHANGED_LINES_NOT_APPLICABLE;
      int vpos = MATRIX_ROW_VPOS (last_unchanged_at_beg, current) + 1;
      it.glyph_row = MATRIX_ROW (desired, vpos);
      it.vpos = vpos - it.first_vpos;
      it.current_y = MATRIX_ROW_BOTTOM_Y (last_unchanged_at_beg);
    }
  else
    {
      start_display (&it, w, start);
      it.glyph_row = MATRIX_ROW (desired, it.first_vpos);
    }
  const ptrdiff_t new_display_start = IT_CHARPOS (it);

  // The rows to keep at the bottom: from a row that starts a line.
  ptrdiff_t delta, delta_bytes;
  glyph_row *first_unchanged_at_end = find_first_unchanged_at_end_row (w, &delta, &delta_bytes);
  ptrdiff_t stop_pos = 0;
  int first_unchanged_vpos = -1;
  if (first_unchanged_at_end)
    {
      glyph_row *row = first_unchanged_at_end;
      glyph_row *end = current->rows + bottom_vpos;
      while (row < end && row->continuation_width > 0 && row->displays_text
             && MATRIX_ROW_BOTTOM_Y (row) < it.last_visible_y)
        row++;
      if (row >= end || !row->enabled || !row->displays_text
          || MATRIX_ROW_BOTTOM_Y (row) >= it.last_visible_y)
        first_unchanged_at_end = nullptr;
      else
        {
          first_unchanged_at_end = row;
          stop_pos = row->min_pos.charpos + delta;
          first_unchanged_vpos = MATRIX_ROW_VPOS (row, current);
        }
    }
  if (!first_unchanged_at_end && !last_unchanged_at_beg)
    return CHANGED_LINES_NOT_APPLICABLE;

  // Lay out the changed lines.
  w->cursor.vpos = -1;
  overlay_arrow_seen = false;
  glyph_row *last_text_row = nullptr;
  glyph_row *mode_line_row = desired->rows + bottom_vpos;
  auto more_changed_lines = [&] {
    return it.current_y < it.last_visible_y && !f->fonts_changed && it.glyph_row < mode_line_row
           && (!first_unchanged_at_end || IT_CHARPOS (it) < stop_pos);
  };
  if (more_changed_lines ())
    it.glyph_row->reversed = false;
  while (more_changed_lines ())
    {
      glyph_row *row = it.glyph_row;
      if (display_line (&it, w->cursor.vpos))
        last_text_row = row;
    }
  if (f->fonts_changed)
    return CHANGED_LINES_MUST_SCROLL;
  if (!w->window_end_valid)
    {
      // Lisp run by the layout recomputed the window end.
      clear_glyph_matrix (desired);
      return CHANGED_LINES_MUST_SCROLL;
    }

  // How far the kept rows at the bottom move.
  int dvpos = 0, dy = 0, run_height = 0;
  if (first_unchanged_at_end && it.current_y < it.last_visible_y)
    {
      if (IT_CHARPOS (it) != stop_pos)
        {
          // Layout did not meet the kept rows at a line start: nothing
          // was moved yet, so a full layout can still take over.
          clear_glyph_matrix (desired);
          w->cursor.vpos = -1;
          return CHANGED_LINES_NOT_APPLICABLE;
        }
      dvpos = MATRIX_ROW_VPOS (it.glyph_row, desired) - first_unchanged_vpos;
      dy = it.current_y - first_unchanged_at_end->y;
      // Rows moving up leave room that is laid out from the old last
      // row: it must start and end in plain text, and stay in the
      // matrix (rows of different heights may move up while their
      // indices move down), known before anything moves.
      if (dy < 0
          && (!(plain_position_p (end_row->start) && plain_position_p (end_row->end))
              || w->window_end_vpos + dvpos >= bottom_vpos))
        {
          clear_glyph_matrix (desired);
          w->cursor.vpos = -1;
          return CHANGED_LINES_NOT_APPLICABLE;
        }
      run_height = it.last_visible_y
                   - std::max (first_unchanged_at_end->y, first_unchanged_at_end->y + dy);
    }
  else
    {
      first_unchanged_at_end = nullptr;
      delta = delta_bytes = 0;
    }

  // The cursor, when the changed lines did not hold it.
  if (w->cursor.vpos < 0)
    {
      if (last_unchanged_at_beg && PT () < new_display_start)
        {
          if (glyph_row *row
              = row_containing_pos (w, PT (), first, last_unchanged_at_beg + 1, 0))
            set_cursor_from_row (w, row, current, 0, 0, 0, 0);
        }
      else if (first_unchanged_at_end)
        {
          if (glyph_row *row
              = row_containing_pos (w, PT () - delta, first_unchanged_at_end, nullptr, dy))
            set_cursor_from_row (w, row, current, delta, delta_bytes, dy, dvpos);
        }
      if (w->cursor.vpos < 0)
        {
          clear_glyph_matrix (desired);
          return CHANGED_LINES_MUST_SCROLL;
        }
    }

  // The scroll margins, tested before anything moves on the screen.
  {
    int margin = window_scroll_margin (w, true);
    int top_margin = margin + top_lines_height (w);
    glyph_row *cursor_row = MATRIX_ROW (desired, w->cursor.vpos);
    if (!cursor_row->enabled)
      cursor_row = MATRIX_ROW (current, w->cursor.vpos);
    int below = cursor_row_fully_visible_p (w, false, true, true) ? 1
                                                                     : cursor_row->height + margin;
    if ((w->cursor.y < top_margin && start.charpos > BEGV ())
        || w->cursor.y + below > it.last_visible_y)
      {
        w->cursor.vpos = -1;
        clear_glyph_matrix (desired);
        return CHANGED_LINES_MUST_SCROLL;
      }
  }

  // Move the kept rows on the screen, then in the matrix.
  if (dy && run_height)
    {
      int from_y = first_unchanged_at_end->y;
      move_screen_rows (w, { first_unchanged_vpos, dvpos, from_y, from_y + dy, run_height },
                        tty_lines::in_region);
    }
  if (dvpos < 0)
    {
      rotate_matrix (current, first_unchanged_vpos + dvpos, bottom_vpos, dvpos);
      clear_glyph_matrix_rows (current, bottom_vpos + dvpos, bottom_vpos);
    }
  else if (dvpos > 0)
    {
      rotate_matrix (current, first_unchanged_vpos, bottom_vpos, dvpos);
      clear_glyph_matrix_rows (current, first_unchanged_vpos, first_unchanged_vpos + dvpos);
    }
  if (dvpos)
    sync_frame_with_window_matrix_rows (w);
  if (first_unchanged_at_end)
    {
      int moved = first_unchanged_vpos + dvpos;
      if (delta || delta_bytes)
        increment_matrix_positions (current, moved, bottom_vpos, delta, delta_bytes);
      if (dy)
        shift_glyph_matrix (w, current, moved, bottom_vpos, dy);
      first_unchanged_at_end = MATRIX_ROW (current, moved);
      if (first_unchanged_at_end->y >= it.last_visible_y || !first_unchanged_at_end->displays_text)
        first_unchanged_at_end = nullptr;
    }

  // Rows moved up leave room at the bottom: lay it out.
  glyph_row *last_text_row_at_end = nullptr;
  if (dy < 0)
    {
      int vpos = std::clamp (w->window_end_vpos + dvpos, MATRIX_ROW_VPOS (first, current),
                             bottom_vpos - 1);
      glyph_row *last_row = MATRIX_ROW (current, vpos);
      if (MATRIX_ROW_BOTTOM_Y (last_row) - dy >= it.last_visible_y)
        {
          init_from_display_pos (&it, w, last_row->start);
          it.continuation_lines_width = last_row->continuation_width;
          it.current_y = last_row->y;
        }
      else
        {
          init_to_row_end (&it, w, last_row);
          vpos++;
          it.current_y = MATRIX_ROW_BOTTOM_Y (last_row);
          if (vpos < bottom_vpos)
            it.continuation_lines_width = MATRIX_ROW (current, vpos)->continuation_width;
        }
      it.glyph_row = MATRIX_ROW (desired, vpos);
      it.vpos = vpos - it.first_vpos;
      it.current_x = it.hpos = 0;
      while (it.current_y < it.last_visible_y && !f->fonts_changed
             && it.glyph_row < mode_line_row)
        {
          glyph_row *row = it.glyph_row;
          MATRIX_ROW (current, MATRIX_ROW_VPOS (row, desired))->enabled = false;
          if (display_line (&it, w->cursor.vpos))
            last_text_row_at_end = row;
        }
      sync_frame_with_window_matrix_rows (w);
    }

  // The window end.
  if (first_unchanged_at_end && !last_text_row_at_end)
    {
      glyph_row *last = nullptr;
      for (glyph_row *row = first_unchanged_at_end;
           row < current->rows + bottom_vpos && row->enabled && row->displays_text; row++)
        {
          last = row;
          if (MATRIX_ROW_BOTTOM_Y (row) >= it.last_visible_y)
            break;
        }
      set_window_end_from_row (w, current, last);
    }
  else if (last_text_row_at_end)
    set_window_end_from_row (w, desired, last_text_row_at_end);
  else if (last_text_row)
    set_window_end_from_row (w, desired, last_text_row);
  else
    {
      // Lines were deleted at the window's end: the last row still
      // showing text, from either matrix.
      const glyph_row *found = nullptr;
      int vpos = std::min (w->window_end_vpos, bottom_vpos - 1);
      int top = MATRIX_ROW_VPOS (first, current);
      for (; vpos >= top && !found; vpos--)
        {
          const glyph_row *d = MATRIX_ROW (desired, vpos), *c = MATRIX_ROW (current, vpos);
          if (d->enabled ? d->displays_text : (c->enabled && c->displays_text))
            found = d->enabled ? d : c;
        }
      if (found)
        {
          w->window_end_pos = Z () - found->max_pos.charpos;
          w->window_end_bytepos = Z_BYTE () - found->max_pos.bytepos;
          w->window_end_vpos = vpos + 1;
        }
      else
        {
          w->window_end_pos = Z () - ZV ();
          w->window_end_bytepos = Z_BYTE () - ZV_BYTE ();
          w->window_end_vpos = top;
        }
    }

  w->window_end_valid = false;
  desired->no_scrolling = true;
  return CHANGED_LINES_UPDATED;
}

// ---- Reusing rows after the start moved ----

// Whether W's current matrix has the tab line and header line W wants,
// so that its text rows sit where a new layout would put them.
static bool
top_lines_match_p (struct window *w, const glyph_matrix *m)
{
  const glyph_row *row = m->rows;
  bool tab = row->enabled && row->mode_line && row->tab_line;
  if (tab)
    row++;
  bool header = row->enabled && row->mode_line && !row->tab_line;
  return tab == window_wants_tab_line (w) && header == window_wants_header_line (w);
}

// The window start moved down to NEW_START, a row of W's current matrix:
// the rows from there on move up, and the rows they leave are laid out.
static bool
reuse_after_scrolling_up (struct window *w, text_pos new_start)
{
  struct frame *f = WINDOW_XFRAME (w);
  glyph_matrix *current = w->current_matrix, *desired = w->desired_matrix;
  glyph_row *start_row = first_text_row (current);
  glyph_row *bottom = current->rows + bottom_text_vpos (w, current);
  const int yb = window_text_bottom_y (w);

  // Every row wholly in view down to the window's text bottom can stay;
  // a row shown in part at the bottom is laid out again.
  glyph_row *first_reusable = start_row;
  while (first_reusable < bottom && first_reusable->enabled
         && MATRIX_ROW_BOTTOM_Y (first_reusable) <= yb
         && first_reusable->start.pos.charpos < new_start.charpos)
    first_reusable++;
  if (first_reusable >= bottom || !first_reusable->enabled
      || MATRIX_ROW_BOTTOM_Y (first_reusable) > yb
      || first_reusable->min_pos.charpos != new_start.charpos
      || !plain_position_p (first_reusable->start))
    return false;

  glyph_row *pt_row = nullptr, *kept_end = first_reusable;
  for (; kept_end < bottom && kept_end->enabled && MATRIX_ROW_BOTTOM_Y (kept_end) <= yb; kept_end++)
    {
      glyph_row *row = kept_end;
      if (PT () >= row->min_pos.charpos
          && (PT () < row->max_pos.charpos
              || (PT () == row->max_pos.charpos && row->ends_at_zv && !pt_row)))
        pt_row = row;
    }
  glyph_row *last_kept = kept_end - 1;

  const int nrows_scrolled = MATRIX_ROW_VPOS (first_reusable, current)
                             - MATRIX_ROW_VPOS (start_row, current);
  const int dy = first_reusable->y - start_row->y;

  // The cursor, placed before anything moves: in a kept row it is where
  // that row will be; otherwise the rows laid out must show it.
  w->cursor.vpos = -1;
  if (pt_row && !set_cursor_from_row (w, pt_row, current, 0, 0, -dy, -nrows_scrolled))
    return false;

  // The rows the kept ones leave are laid out from where the last ends.
  display_iterator it;
  if (!plain_position_p (last_kept->end) || !init_to_row_end (&it, w, last_kept))
    {
      w->cursor.vpos = -1;
      return false;
    }
  int vpos = MATRIX_ROW_VPOS (kept_end, current) - nrows_scrolled;
  it.glyph_row = MATRIX_ROW (desired, vpos);
  it.vpos = vpos - it.first_vpos;
  it.current_y = MATRIX_ROW_BOTTOM_Y (last_kept) - dy;
  glyph_row *mode_line_row = desired->rows + bottom_text_vpos (w, desired);
  glyph_row *last_text_row = nullptr;
  while (it.current_y < it.last_visible_y && !f->fonts_changed && it.glyph_row < mode_line_row)
    {
      glyph_row *row = it.glyph_row;
      if (display_line (&it, w->cursor.vpos))
        last_text_row = row;
    }
  if (f->fonts_changed || w->cursor.vpos < 0)
    {
      clear_glyph_matrix (desired);
      w->cursor.vpos = -1;
      return false;
    }

  const int start_vpos = MATRIX_ROW_VPOS (start_row, current);
  const int bottom_vpos = MATRIX_ROW_VPOS (bottom, current);
  const int kept_end_vpos = MATRIX_ROW_VPOS (kept_end, current);
  if (it.last_visible_y > first_reusable->y)
    move_screen_rows (w, { MATRIX_ROW_VPOS (first_reusable, current), -nrows_scrolled,
                           first_reusable->y, start_row->y, it.last_visible_y - first_reusable->y },
                      tty_lines::cheapest);
  shift_glyph_matrix (w, current, MATRIX_ROW_VPOS (first_reusable, current), kept_end_vpos, -dy);
  rotate_matrix (current, start_vpos, bottom_vpos, -nrows_scrolled);
  clear_glyph_matrix_rows (current, kept_end_vpos - nrows_scrolled, bottom_vpos);
  sync_frame_with_window_matrix_rows (w);

  if (last_text_row)
    set_window_end_from_row (w, desired, last_text_row);
  else
    w->window_end_vpos -= nrows_scrolled;
  return true;
}

// The window start moved up to NEW_START, before the current matrix's
// first text row: the new rows are laid out until they meet a row of the
// current matrix, and the rows from there on move down.
static bool
reuse_after_scrolling_down (struct window *w, text_pos new_start)
{
  struct frame *f = WINDOW_XFRAME (w);
  glyph_matrix *current = w->current_matrix, *desired = w->desired_matrix;
  glyph_row *start_row = first_text_row (current);
  glyph_row *bottom = current->rows + bottom_text_vpos (w, current);
  if (!start_row->enabled || !plain_position_p (start_row->start))
    return false;
  ptrdiff_t start = start_row->min_pos.charpos;

  display_iterator it;
  start_display (&it, w, new_start);
  it.glyph_row = MATRIX_ROW (desired, it.first_vpos);
  w->cursor.vpos = -1;
  glyph_row *mode_line_row = desired->rows + bottom_text_vpos (w, desired);
  glyph_row *last_text_row = nullptr;
  bool aligned = false;
  while (it.current_y < it.last_visible_y && !f->fonts_changed && it.glyph_row < mode_line_row)
    {
      while (IT_CHARPOS (it) > start)
        {
          start_row++;
          if (start_row >= bottom - 1 || !start_row->enabled
              || MATRIX_ROW_BOTTOM_Y (start_row) > window_text_bottom_y (w)
              || !plain_position_p (start_row->start) || start_row->min_pos.charpos >= ZV ())
            {
              clear_glyph_matrix (desired);
              w->cursor.vpos = -1;
              return false;
            }
          start = start_row->min_pos.charpos;
        }
      // Aligned: the iterator is in plain text where a kept row starts.
      if (IT_CHARPOS (it) == start && it.method == GET_FROM_BUFFER && it.sp == 0
          && it.current.dpvec_index < 0 && start_row->start.pos.charpos == start)
        {
          aligned = true;
          break;
        }
      glyph_row *row = it.glyph_row;
      row->reversed = false;
      if (display_line (&it, w->cursor.vpos))
        last_text_row = row;
    }
  if (f->fonts_changed || !aligned)
    {
      clear_glyph_matrix (desired);
      w->cursor.vpos = -1;
      return false;
    }

  const int start_vpos = MATRIX_ROW_VPOS (start_row, current);
  const int first_vpos = MATRIX_ROW_VPOS (first_text_row (current), current);
  const int nrows_scrolled = it.vpos - (start_vpos - first_vpos);
  const int dy = it.current_y - start_row->y;
  // Rows passed over without meeting a row start leave fewer new rows
  // than rows left behind: not a scroll this can do.
  if (nrows_scrolled < 0)
    {
      clear_glyph_matrix (desired);
      w->cursor.vpos = -1;
      return false;
    }
  if (w->cursor.vpos < 0)
    {
      glyph_row *row = row_containing_pos (w, PT (), start_row, nullptr, dy);
      if (!row || !set_cursor_from_row (w, row, current, 0, 0, dy, nrows_scrolled))
        {
          clear_glyph_matrix (desired);
          w->cursor.vpos = -1;
          return false;
        }
    }

  const int bottom_vpos = MATRIX_ROW_VPOS (bottom, current);
  if (dy != 0 && it.last_visible_y > it.current_y)
    move_screen_rows (w, { start_vpos, nrows_scrolled, start_row->y, it.current_y,
                           it.last_visible_y - it.current_y },
                      tty_lines::cheapest);
  rotate_matrix (current, start_vpos, bottom_vpos, nrows_scrolled);
  clear_glyph_matrix_rows (current, start_vpos, start_vpos + nrows_scrolled);

  // The rows moved down: their new y, until one reaches the window's end.
  glyph_row *last_reused_text_row = nullptr;
  int y = it.current_y, vpos = start_vpos + nrows_scrolled;
  for (; vpos < bottom_vpos; vpos++)
    {
      glyph_row *row = MATRIX_ROW (current, vpos);
      if (!row->enabled)
        break;
      shift_glyph_matrix (w, current, vpos, vpos + 1, y - row->y);
      if (row->displays_text)
        last_reused_text_row = row;
      y += row->height;
      if (MATRIX_ROW_BOTTOM_Y (row) >= it.last_visible_y)
        {
          vpos++;
          break;
        }
    }
  for (; vpos < bottom_vpos; vpos++)
    {
      glyph_row *row = MATRIX_ROW (current, vpos);
      row->enabled = false;
      row->mode_line = row->tab_line = false;
    }
  sync_frame_with_window_matrix_rows (w);

  if (last_reused_text_row)
    set_window_end_from_row (w, current, last_reused_text_row);
  else if (last_text_row)
    set_window_end_from_row (w, desired, last_text_row);
  else
    {
      w->window_end_pos = Z () - ZV ();
      w->window_end_bytepos = Z_BYTE () - ZV_BYTE ();
      w->window_end_vpos = 0;
    }
  return true;
}

bool
try_window_reusing_current_matrix (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  glyph_matrix *current = w->current_matrix, *desired = w->desired_matrix;
  if (!screen_rows_movable_p (w) || windows_or_buffers_changed || f->cursor_type_changed
      || overlay_arrow_in_current_buffer_p () || !NILP (Vshow_trailing_whitespace)
      || w->vscroll != 0 || !current || !desired || current->nrows != desired->nrows
      || !top_lines_match_p (w, current))
    return false;
  eassert (FRAME_WINDOW_P (f) || (rows_in_pools_p (current, f) && rows_in_pools_p (desired, f)));
  glyph_row *start_row = first_text_row (current);
  if (!start_row->enabled || start_row->y < top_lines_height (w)
      || MATRIX_ROW_BOTTOM_Y (start_row) > window_text_bottom_y (w))
    return false;
  clear_glyph_matrix (desired);
  if (!NILP (Vdisplay_line_numbers))
    return false;

  const text_pos new_start = { marker_position (w->start), marker_byte_position (w->start) };
  bool reused = new_start.charpos > start_row->min_pos.charpos
                  ? reuse_after_scrolling_up (w, new_start)
                  : reuse_after_scrolling_down (w, new_start);
  if (!reused)
    return false;
  w->window_end_valid = false;
  desired->no_scrolling = true;
  return true;
}
