// The screen update of text-terminal frames (graphical frames have theirs
// in display_update_gui.cpp).  The desired frame matrix is
// assembled from the windows' rows, lines that only moved are moved on
// the terminal (scroll.cpp), and each changed line is rewritten with the
// least output: common heads and tails are kept, characters are inserted
// or deleted when the terminal can and it pays, and the rest of a line is
// cleared.  Everything goes through the terminal's output hooks.

#include <algorithm>
#include <climits>
#include <stdio_ext.h>

#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_mouse.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "command_loop/keyboard_pending.h"
#include "characters/chartab.h"
#include "faces_fonts/face.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

// Output that waits in the stream is flushed past this many bytes, and at
// each check for input past the smaller amount.
constexpr size_t FLUSH_BYTES = 900, FLUSH_BYTES_AT_CHECK = 20;
// Input is checked every (baud rate / this + 1) rows.
constexpr int BAUD_PER_PREEMPT_ROW = 2400;

tty_display *
frame_tty_display (struct frame *f)
{
  if (!FRAME_TERMCAP_P (f))
    return nullptr;
  terminal *t = frame_terminal (f);
  return t && t->type == output_termcap ? static_cast<tty_display *> (t->display) : nullptr;
}

// Spaces are visible when the default face's background is not the
// terminal's own: then a cleared stretch of line would show the wrong
// colour, and blanks must be written like any other character.  A colour
// index counts only on a terminal that shows colours; the foreground
// marker as background is an inverse default face, visible anywhere.
bool
spaces_coloured_p (struct frame *f)
{
  face *fc = FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID);
  if (!fc)
    return false;
  long bg = long (fc->background);
  if (bg == FACE_TTY_DEFAULT_COLOR || bg == FACE_TTY_DEFAULT_BG_COLOR)
    return false;
  if (bg == FACE_TTY_DEFAULT_FG_COLOR)
    return true;
  tty_display *caps = frame_tty_display (f);
  return caps && caps->colors > 0;
}

static bool
blank_glyph_p (const glyph &g)
{
  return g.type == CHAR_GLYPH && g.u.ch == ' ' && g.face_id == 0;
}

int
preempt_count (void)
{
  int64_t n = int64_t (baud_rate) / BAUD_PER_PREEMPT_ROW + 1;
  return int (std::clamp<int64_t> (n, 1, INT_MAX));
}

template <typename Fn>
static void
for_each_leaf_window (lisp_value window, Fn &&fn)
{
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        for_each_leaf_window (w->buffer, fn);
      else
        fn (w);
    }
}

// The root tree of F, then its mini-window when that is not on the chain.
template <typename Fn>
static void
for_each_window_of_frame (struct frame *f, Fn &&fn)
{
  for_each_leaf_window (f->root_window, fn);
  bool chained = false;
  for (lisp_value w = f->root_window; WINDOWP (w); w = XWINDOW (w)->next)
    chained |= EQ (w, f->minibuffer_window);
  if (!chained && WINDOWP (f->minibuffer_window)
      && EQ (XWINDOW (f->minibuffer_window)->frame, make_lisp_ptr (f, Lisp_Vectorlike)))
    for_each_leaf_window (f->minibuffer_window, fn);
}

void
set_window_update_flags (struct window *w, bool on)
{
  for_each_leaf_window (make_lisp_ptr (w, Lisp_Vectorlike),
                        [on] (struct window *leaf) { leaf->must_be_updated_p = on; });
}

// ---- The desired frame matrix ----

// Pad every area of ROW with spaces to the area's end.
static void
fill_up_glyph_row_with_spaces (glyph_row *row)
{
  for (int area = LEFT_MARGIN_AREA; area < LAST_AREA; area++)
    {
      glyph *g = row->area_start[area];
      int n = int (row->area_start[area + 1] - g);
      for (int i = row->area_used[area]; i < n; i++)
        g[i] = space_glyph;
      row->area_used[area] = int16_t (std::max<int> (n, row->area_used[area]));
    }
}

// The glyph between W and its right neighbour.
static glyph
vertical_border_glyph (struct window *w)
{
  glyph g = space_glyph;
  g.u.ch = '|';
  g.face_id = VERTICAL_BORDER_FACE_ID;
  lisp_value dp = window_display_table (w);
  // The display table's vertical-border entry: its extra slot 5.
  constexpr int VERTICAL_BORDER_SLOT = 5;
  if (CHAR_TABLE_P (dp) && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (dp)) > VERTICAL_BORDER_SLOT)
    {
      lisp_value code = XCHAR_TABLE (dp)->extras[VERTICAL_BORDER_SLOT];
      if (FIXNATP (code) && XFIXNAT (code) <= INT_MAX)
        {
          int64_t v = XFIXNAT (code);
          // A glyph code: the character in the low 22 bits, the face above.
          g.u.ch = uint32_t (v & 0x3FFFFF);
          if (int face = int (v >> 22); face > 0)
            g.face_id = unsigned (face);
        }
    }
  g.type = CHAR_GLYPH;
  g.padding_p = false;
  return g;
}

static void
build_frame_matrix_from_leaf_window (glyph_matrix *m, struct window *w)
{
  glyph_matrix *wm = w->must_be_updated_p ? w->desired_matrix : w->current_matrix;
  if (!wm || !w->current_matrix)
    return;
  bool border = w->must_be_updated_p && !window_rightmost_p (w);
  glyph border_glyph = border ? vertical_border_glyph (w) : glyph ();
  // A window as wide as the frame has its frame rows to itself: a row it
  // does not update stays out of the update, and needs no glyphs.
  bool sole_owner = wm->matrix_x == 0 && wm->matrix_w >= m->matrix_w;
  for (int i = 0; i < wm->nrows; i++)
    {
      int frame_y = wm->matrix_y + i;
      if (frame_y >= m->nrows)
        break;
      glyph_row *frame_row = m->rows + frame_y;
      glyph_row *window_row = wm->rows + i;
      bool current_p = wm == w->current_matrix;
      if (sole_owner && (current_p || !window_row->enabled) && !frame_row->enabled)
        continue;
      fill_up_frame_row_with_spaces (frame_row, wm->matrix_x);
      fill_up_glyph_row_with_spaces (window_row);
      if (!current_p && !window_row->enabled)
        {
          window_row = w->current_matrix->rows + i;
          current_p = true;
        }
      if (current_p)
        memcpy (static_cast<void *> (frame_row->area_start[TEXT_AREA] + wm->matrix_x),
                window_row->area_start[LEFT_MARGIN_AREA], wm->matrix_w * sizeof (glyph));
      else
        {
          frame_row->enabled = true;
          if (border)
            window_row->area_start[LAST_AREA][-1] = border_glyph;
        }
      frame_row->area_used[TEXT_AREA] = int16_t (wm->matrix_x + wm->matrix_w);
    }
}

void
build_frame_matrix_from_window_tree (glyph_matrix *m, struct window *w)
{
  for_each_leaf_window (make_lisp_ptr (w, Lisp_Vectorlike),
                        [m] (struct window *leaf) { build_frame_matrix_from_leaf_window (m, leaf); });
}

// ---- One line ----

static int
count_blanks (const glyph *g, int n)
{
  int i = 0;
  while (i < n && blank_glyph_p (g[i]))
    i++;
  return i;
}

static bool
same_char_face (const glyph &a, const glyph &b)
{
  return a.u.ch == b.u.ch && a.face_id == b.face_id && a.padding_p == b.padding_p;
}

// Bring line VPOS of F's screen from the current to the desired row and
// make that row current.
static void
update_frame_line (struct frame *f, int vpos, bool updating_menu_p)
{
  if (vpos >= f->total_lines)
    return;
  tty_display *caps = frame_tty_display (f);
  glyph_matrix *desired = f->desired_matrix, *current = f->current_matrix;
  eassert (0 <= vpos && vpos < desired->nrows);
  glyph_row *crow = current->rows + vpos, *drow = desired->rows + vpos;
  // The glyphs compared and written are the rows' own.
  eassert (0 <= drow->area_used[TEXT_AREA]
           && drow->area_start[TEXT_AREA] + drow->area_used[TEXT_AREA] <= drow->area_start[LAST_AREA]);
  eassert (!crow->enabled
           || (0 <= crow->area_used[TEXT_AREA]
               && crow->area_start[TEXT_AREA] + crow->area_used[TEXT_AREA]
                    <= crow->area_start[LAST_AREA]));
  bool coloured = spaces_coloured_p (f);
  bool write_spaces = caps->has_in || coloured;
  int cost_base = f->total_cols;
  auto ins_del_cost = [&] (int n) { return char_ins_del_vector[cost_base + n]; };

  bool whole_line = !crow->enabled;
  const glyph *obody = crow->area_start[TEXT_AREA];
  int olen = 0;
  if (!whole_line)
    {
      olen = crow->area_used[TEXT_AREA];
      if (!write_spaces)
        while (olen > 0 && blank_glyph_p (obody[olen - 1]))
          olen--;
    }
  crow->enabled = true;
  crow->area_used[TEXT_AREA] = drow->area_used[TEXT_AREA];
  if (updating_menu_p)
    cursor_to (f, 0, 0);

  int nlen = 0;
  glyph *nbody = drow->area_start[TEXT_AREA];
  if (drow->enabled)
    {
      nlen = drow->area_used[TEXT_AREA];
      int nfull = nlen;
      if (!write_spaces)
        while (nlen > 0 && blank_glyph_p (nbody[nlen - 1]))
          nlen--;

      if (whole_line)
        {
          if (nlen > 0)
            {
              cursor_to (f, vpos, 0);
              write_glyphs (f, nbody, nlen);
            }
          if (nlen < f->total_cols)
            {
              cursor_to (f, vpos, nlen);
              clear_end_of_line (f, f->total_cols);
            }
          else
            // The cursor is not left at the right margin.
            cursor_to (f, vpos, 0);
          make_current (desired, current, vpos);
          return;
        }

      if (!caps->char_ins_del_ok)
        {
          for (int i = 0; i < nlen; i++)
            if (i >= olen || !glyph_equal_p (nbody[i], obody[i]))
              {
                int j = i + 1;
                while (j < nlen
                       && (j >= olen || !glyph_equal_p (nbody[j], obody[j]) || nbody[j].padding_p))
                  j++;
                cursor_to (f, vpos, i);
                write_glyphs (f, nbody + i, j - i);
                i = j - 1;
              }
        }
      else if (olen == 0)
        {
          int nsp = write_spaces ? 0 : count_blanks (nbody, nlen);
          if (nlen > nsp)
            {
              cursor_to (f, vpos, nsp);
              write_glyphs (f, nbody + nsp, nlen - nsp);
            }
        }
      else
        {
          int osp = count_blanks (obody, olen);
          int nsp = coloured ? 0 : count_blanks (nbody, nlen);
          int begmatch = 0;
          while (osp + begmatch < olen && nsp + begmatch < nlen
                 && same_char_face (obody[osp + begmatch], nbody[nsp + begmatch]))
            begmatch++;
          // Blanks past the old text's end need not be written.
          if (!write_spaces && osp + begmatch == olen)
            while (nsp + begmatch < nfull && blank_glyph_p (nbody[nsp + begmatch]))
              begmatch++;
          if (begmatch == 0)
            osp = nsp = std::min (osp, nsp);

          int endmatch = 0;
          {
            int op1 = olen, np1 = nlen;
            int op2 = op1 + begmatch - std::min (olen - osp, nlen - nsp);
            while (op1 > op2 && np1 > 0 && glyph_equal_p (obody[op1 - 1], nbody[np1 - 1]))
              op1--, np1--;
            endmatch = olen - op1;
          }
          int d = (nlen - nsp) - (olen - osp);
          if (endmatch && d && ins_del_cost (d) >= endmatch)
            endmatch = 0;
          if (nsp != osp && ins_del_cost (nsp - osp) >= begmatch + endmatch)
            {
              begmatch = endmatch = 0;
              osp = nsp = std::min (osp, nsp);
            }

          if (osp > nsp)
            {
              cursor_to (f, vpos, nsp);
              delete_glyphs (f, osp - nsp);
            }
          else if (nsp > osp)
            {
              // Delete later in the line before inserting earlier, or the
              // insertion pushes text off the right edge.
              if (endmatch && nlen < olen + nsp - osp)
                {
                  cursor_to (f, vpos, nlen - endmatch + osp - nsp);
                  delete_glyphs (f, olen + nsp - osp - nlen);
                  olen = nlen - (nsp - osp);
                }
              cursor_to (f, vpos, osp);
              insert_glyphs (f, nullptr, nsp - osp);
            }
          olen += nsp - osp;

          int tem = nsp + begmatch + endmatch;
          int mid = nsp + begmatch;
          if (nlen != tem || olen != tem)
            {
              if (!endmatch || nlen == olen)
                {
                  // Text reaching the right edge leaves the cursor
                  // below: nothing may be cleared after it.
                  if (nlen == f->total_cols)
                    olen = 0;
                  if (nlen - tem > 0)
                    {
                      cursor_to (f, vpos, mid);
                      write_glyphs (f, nbody + mid, nlen - tem);
                    }
                }
              else if (nlen > olen)
                {
                  int out = olen - tem;
                  cursor_to (f, vpos, mid);
                  while (out > 0 && nbody[mid + out].padding_p)
                    out--;
                  if (out > 0)
                    write_glyphs (f, nbody + mid, out);
                  int del = olen - tem - out;
                  if (del > 0)
                    delete_glyphs (f, del);
                  insert_glyphs (f, nbody + mid + out, nlen - olen + std::max (del, 0));
                  olen = nlen;
                }
              else if (olen > nlen)
                {
                  cursor_to (f, vpos, mid);
                  if (nlen - tem > 0)
                    write_glyphs (f, nbody + mid, nlen - tem);
                  delete_glyphs (f, olen - nlen);
                  olen = nlen;
                }
            }
        }
    }

  if (olen > nlen)
    {
      cursor_to (f, vpos, nlen);
      clear_end_of_line (f, olen);
    }
  make_current (desired, current, vpos);
}

// ---- The frame ----

// Column of the cursor after the text of frame line ROW: padding spaces
// (no buffer position) do not count.
static int
echo_line_column (glyph_row *row)
{
  int n = row->area_used[TEXT_AREA];
  const glyph *g = row->area_start[TEXT_AREA];
  while (n > 0 && g[n - 1].charpos < 0)
    n--;
  return n > 0 ? n - 1 : 0;
}

static void
set_frame_cursor (struct frame *f)
{
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  bool echo = cursor_in_echo_area
              || (EQ (minibuf_window, selected_window) && EQ (minibuf_window, echo_area_window)
                  && !NILP (current_message ()));
  if (echo && WINDOWP (f->minibuffer_window)
      && EQ (XWINDOW (f->minibuffer_window)->frame, frame)
      && EQ (f->minibuffer_window, echo_area_window))
    {
      int top = XWINDOW (f->minibuffer_window)->top_line;
      int row = f->total_lines - 1, col = 0;
      glyph_matrix *cur = f->current_matrix;
      for (; row >= top && row < cur->nrows; row--)
        {
          glyph_row *r = cur->rows + row;
          if (r->enabled && r->area_used[TEXT_AREA] > 0)
            break;
        }
      if (row < top || row >= cur->nrows)
        row = std::min (top, f->total_lines - 1);
      else
        col = echo_line_column (cur->rows + row);
      int limit = f->text_cols;
      if (col >= limit)
        {
          if (row < f->total_lines - 1)
            row++, col = 0;
          else
            col = limit - 1;
        }
      cursor_to (f, row, col);
      return;
    }
  if (!WINDOWP (f->selected_window))
    return;
  struct window *w = XWINDOW (f->selected_window);
  if (w->cursor.vpos >= 0 && w->cursor.vpos < w->total_lines)
    cursor_to (f, w->top_line + w->cursor.vpos,
               w->left_col + w->cursor.hpos + std::max (w->left_margin_cols, 0));
}

// Flush F's output when enough waits in it; a terminal with its own
// buffer size is left to that buffering.
static void
maybe_flush (tty_display *caps, int i, int preempt)
{
  if (!caps->output || caps->output_buffer_size != 0)
    return;
  size_t pending = __fpending (caps->output);
  if (pending > FLUSH_BYTES || (pending > FLUSH_BYTES_AT_CHECK && (i - 1) % preempt == 0))
    {
      // Part of the update reaches the device: no cursor may show there.
      if (caps->hide_cursor_late)
        tty_hide_cursor (caps);
      fflush (caps->output);
    }
}

bool
update_frame_1 (struct frame *f, bool force_p, bool inhibit_id_p, bool set_cursor_p,
                bool updating_menu_p)
{
  tty_display *caps = frame_tty_display (f);
  eassert (caps);
  glyph_matrix *desired = f->desired_matrix;
  // The update compares desired rows with current rows of the same place.
  eassert (desired && f->current_matrix);
  eassert (desired->nrows == f->current_matrix->nrows);
  eassert (desired->matrix_w == f->current_matrix->matrix_w
           && desired->matrix_h == f->current_matrix->matrix_h);
  eassert (desired->pool == f->desired_pool && f->current_matrix->pool == f->current_pool);
  eassert (f->desired_pool->ncolumns == f->current_pool->ncolumns
           && f->desired_pool->nrows == f->current_pool->nrows);
  int preempt = preempt_count ();
  if (baud_rate != f->cost_calculation_baud_rate)
    calculate_costs (f);

  bool paused = false;
  if (!force_p && detect_input_pending_ignore_squeezables ())
    paused = true;
  else
    {
      if (!caps->line_ins_del_ok)
        inhibit_id_p = true;
      if (!inhibit_id_p)
        for (int i = 0; i < desired->nrows; i++)
          if (desired->rows[i].enabled)
            {
              force_p |= scrolling (f);
              break;
            }

      int last = desired->nrows - 1;
      if (last >= 0 && desired->rows[last].enabled)
        update_frame_line (f, last, updating_menu_p);

      int i = 0;
      for (; i < last && (force_p || !detect_input_pending ()); i++)
        if (desired->rows[i].enabled)
          {
            maybe_flush (caps, i, preempt);
            if (!force_p && (i - 1) % preempt == 0)
              detect_input_pending_ignore_squeezables ();
            update_frame_line (f, i, updating_menu_p);
          }
      paused = i < last && i > 0;
    }

  if (!paused && set_cursor_p)
    set_frame_cursor (f);
  clear_desired_matrices (f);
  return paused;
}

// When the update is about to change a row that shows F's mouse
// highlight, take the highlight off the screen first: the update writes
// only what differs from the current matrix, which knows nothing of the
// highlight, and would leave pieces of it behind.  The next pointer report
// draws it anew.
static void
clear_overwritten_mouse_face (struct frame *f)
{
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (!hl || !WINDOW_LIVE_P (hl->window) || WINDOW_XFRAME (XWINDOW (hl->window)) != f)
    return;
  struct window *w = XWINDOW (hl->window);
  glyph_matrix *desired = f->desired_matrix, *current = f->current_matrix;
  for (int r = std::max (hl->start_row, 0); r <= hl->end_row; r++)
    {
      int v = w->top_line + r;
      if (v < desired->nrows && v < current->nrows && desired->rows[v].enabled
          && !row_equal_p (desired->rows + v, current->rows + v, false))
        {
          clear_mouse_face (hl);
          return;
        }
    }
}

bool
update_frame (struct frame *f, bool force_p, bool inhibit_hairy_id_p)
{
  bool paused = false;
  if (redisplay_dont_pause)
    force_p = true;
  else if (!force_p && detect_input_pending_ignore_squeezables ())
    paused = true;

  if (!paused && !FRAME_WINDOW_P (f))
    {
      // Matrices follow the frame's size and windows.
      adjust_frame_glyphs (f);
      frame_matrix_frame = f;
      glyph_matrix *desired = f->desired_matrix;
      int top = frame_top_margin_lines (f);
      clear_glyph_matrix_rows (desired, std::min (top, desired->nrows), desired->nrows);
      build_frame_matrix_from_window_tree (desired, XWINDOW (f->root_window));
      bool chained = false;
      for (lisp_value w = f->root_window; WINDOWP (w); w = XWINDOW (w)->next)
        chained |= EQ (w, f->minibuffer_window);
      if (!chained && WINDOWP (f->minibuffer_window)
          && EQ (XWINDOW (f->minibuffer_window)->frame, make_lisp_ptr (f, Lisp_Vectorlike)))
        build_frame_matrix_from_window_tree (desired, XWINDOW (f->minibuffer_window));

      if (frame_tty_display (f))
        {
          clear_overwritten_mouse_face (f);
          update_begin (f);
          paused = update_frame_1 (f, force_p, inhibit_hairy_id_p, true, false);
          update_end (f);
          tty_display *caps = frame_tty_display (f);
          if (caps->termscript)
            fflush (caps->termscript);
          if (caps->output)
            fflush (caps->output);
        }
      else
        {
          // A frame with no screen (the initial one) shows at once what
          // was laid out, so that its current rows tell what lies where
          // as a screen's would.
          for (int vpos = 0; vpos < desired->nrows; vpos++)
            if (desired->rows[vpos].enabled)
              make_current (desired, f->current_matrix, vpos);
          clear_desired_matrices (f);
        }
    }
  else if (!paused)
    paused = update_gui_frame (f, force_p);

  for_each_window_of_frame (f, [] (struct window *w) { w->must_be_updated_p = false; });
  display_completed = !paused;
  return paused;
}

void
update_frame_with_menu (struct frame *f, int row, int col)
{
  tty_display *caps = frame_tty_display (f);
  if (!caps)
    tolva_abort ();
  frame_matrix_frame = f;
  update_begin (f);
  bool paused = update_frame_1 (f, true, true, row < 0 || col < 0, true);
  if (row >= 0 && col >= 0)
    cursor_to (f, row, col);
  update_end (f);
  if (caps->termscript)
    fflush (caps->termscript);
  if (caps->output)
    fflush (caps->output);
  for_each_window_of_frame (f, [] (struct window *w) { w->must_be_updated_p = false; });
  display_completed = !paused;
}

void
redraw_frame (struct frame *f)
{
  // The screen is cleared: no highlight is left to take away.
  cancel_mouse_face (f);
  update_begin (f);
  if (FRAME_WINDOW_P (f))
    f->garbaged = f->redisplay = true;
  clear_frame (f);
  clear_current_matrices (f);
  update_end (f);
  fset_redisplay (f);
  mark_window_display_accurate (f->root_window, false);
  for_each_window_of_frame (f, [] (struct window *w) { w->must_be_updated_p = true; });
  f->garbaged = false;
}
