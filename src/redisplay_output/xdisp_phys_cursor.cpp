// The glyph under a window's physical cursor and the box of a cursor
// drawn on it; which cursor a window shows, and showing, moving and
// erasing it on a graphical frame.

#include "redisplay_output/xdisp_phys_cursor.h"


#include <algorithm>
#include <climits>

#include "command_loop/keyboard.h"
#include "command_loop/minibuf.h"
#include "display_layout/window_box.h"
#include "frames_windows/frame.h"
#include "images/image.h"
#include "redisplay_output/fringe.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/xdisp_mouse.h"
#include "redisplay_output/xdisp_posn.h"
#include "terminals/terminal.h"

int
window_top_edge_y (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  if (EQ (f->tab_bar_window, make_lisp_ptr (w, Lisp_Vectorlike)))
    return w->pixel_top;
  return w->pixel_top + frame_internal_border (f);
}

glyph *
get_phys_cursor_glyph (struct window *w)
{
  glyph_matrix *m = w->current_matrix;
  if (!m || w->phys_cursor.vpos < 0 || w->phys_cursor.vpos >= m->nrows)
    return nullptr;
  glyph_row *row = MATRIX_ROW (m, w->phys_cursor.vpos);
  if (!row->enabled)
    return nullptr;
  int hpos = w->phys_cursor.hpos, used = row->area_used[TEXT_AREA];
  if (w->hscroll)
    {
      if (!row->reversed && hpos < 0)
        hpos = 0;
      else if (row->reversed && hpos >= used)
        hpos = used - 1;
    }
  if (hpos < 0 || hpos >= used)
    return nullptr;
  return row->area_start[TEXT_AREA] + hpos;
}

void
get_phys_cursor_geometry (struct window *w, glyph_row *row, glyph *glyph, int *xp, int *yp,
                          int *heightp)
{
  struct frame *f = WINDOW_XFRAME (w);

  // The width: the glyph's, less what lies left of the text area; a
  // stretch is as wide as a column unless x-stretch-cursor says otherwise.
  int x = w->phys_cursor.x, width = glyph->pixel_width;
  if (x < 0)
    {
      width += x;
      x = 0;
    }
  if (glyph->type == STRETCH_GLYPH && !x_stretch_cursor)
    width = std::min (width, f->column_width);
  w->phys_cursor_width = width;

  // A glyph taller than the row (an image in a short line) takes the
  // cursor up to its top, except on the empty line at the buffer's end.
  int y = w->phys_cursor.y, ascent = row->ascent;
  if (!row->ends_at_zv && glyph->ascent > ascent)
    {
      y -= glyph->ascent - ascent;
      ascent = glyph->ascent;
    }
  int h0 = std::min (f->line_height, row->visible_height);
  int h = std::min (std::max (h0, ascent + glyph->descent), row->height);
  h0 = std::min (h0, ascent + glyph->descent);

  // Keep the box out of the tab and header lines and inside the text.
  int y0 = lines_above_text (w);
  if (y < y0)
    {
      h = std::max (h - (y0 - y) + 1, h0);
      y = y0 - 1;
    }
  else
    {
      int ymax = window_text_bottom_y (w) - h0;
      if (y > ymax)
        {
          h += y - ymax;
          y = ymax;
        }
    }

  *xp = window_box_left (w, TEXT_AREA) + x;
  *yp = window_top_edge_y (w) + y;
  *heightp = h;
}


void
draw_phys_cursor_glyph (struct window *w, glyph_row *row, draw_mode mode)
{
  int used = row->area_used[TEXT_AREA], hpos = w->phys_cursor.hpos;
  if (row->reversed ? hpos < 0 : hpos >= used)
    return;
  hpos = row->reversed ? std::min (hpos, used - 1) : std::max (hpos, 0);

  // Drawing over the cursor's glyph does not hide the cursor.
  bool on = w->phys_cursor_on_p;
  int x1 = draw_glyphs (w, w->phys_cursor.x, row, TEXT_AREA, hpos, hpos + 1, mode, OVERLAP_NONE);
  w->phys_cursor_on_p = on;
  if (mode == DRAW_CURSOR)
    w->phys_cursor_width = x1 - w->phys_cursor.x;
  else if (mode == DRAW_NORMAL_TEXT && row->overlapped)
    {
      // The neighbours' glyphs that reach into the erased box are drawn
      // again.
      w->phys_cursor_width = x1 - w->phys_cursor.x;
      glyph_matrix *m = w->current_matrix;
      if (row > m->rows)
        {
          glyph_row *above = row - 1;
          if (above->ink_height - above->ink_ascent > above->height - above->ascent)
            gui_fix_overlapping_area (w, above, TEXT_AREA, OVERLAPS_ERASED_CURSOR);
        }
      if (MATRIX_ROW_BOTTOM_Y (row) < window_text_bottom_y (w) && row + 1 < m->rows + m->nrows)
        {
          glyph_row *below = row + 1;
          if (below->ink_ascent > below->ascent)
            gui_fix_overlapping_area (w, below, TEXT_AREA, OVERLAPS_ERASED_CURSOR);
        }
    }
}

// ---- Which cursor a window shows ----

cursor_kind
get_specified_cursor_type (lisp_value arg, int *width)
{
  if (NILP (arg))
    return NO_CURSOR;
  if (EQ (arg, Qbox))
    return FILLED_BOX_CURSOR;
  if (EQ (arg, Qhollow))
    return HOLLOW_BOX_CURSOR;
  if (EQ (arg, Qbar) || EQ (arg, Qhbar))
    {
      *width = 2;
      return EQ (arg, Qbar) ? BAR_CURSOR : HBAR_CURSOR;
    }
  if (CONSP (arg) && FIXNUMP (XCDR (arg)) && XFIXNUM (XCDR (arg)) >= 0
      && XFIXNUM (XCDR (arg)) <= INT_MAX)
    {
      *width = int (XFIXNUM (XCDR (arg)));
      lisp_value shape = XCAR (arg);
      return EQ (shape, Qbox)    ? FILLED_BOX_CURSOR
             : EQ (shape, Qbar)  ? BAR_CURSOR
             : EQ (shape, Qhbar) ? HBAR_CURSOR
                                 : HOLLOW_BOX_CURSOR;
    }
  return HOLLOW_BOX_CURSOR;
}

void
set_frame_cursor_types (struct frame *f, lisp_value arg)
{
  int width = 1;
  f->desired_cursor = get_specified_cursor_type (arg, &width);
  f->cursor_width = width;
  lisp_value blink = Fassoc (arg, Vblink_cursor_alist, Qnil);
  if (CONSP (blink))
    {
      f->blink_off_cursor = get_specified_cursor_type (XCDR (blink), &width);
      f->blink_off_cursor_width = width;
    }
  else
    f->blink_off_cursor = DEFAULT_CURSOR;
  f->cursor_type_changed = true;
}

// Whether F is its display's highlight frame: the frame with keyboard
// focus, or the frame that one redirects its focus to.
static bool
highlight_frame_p (struct frame *f)
{
  terminal *t = frame_terminal (f);
  if (!t || !t->get_focus_frame_hook)
    return false;
  lisp_value focus = t->get_focus_frame_hook (f);
  if (!FRAMEP (focus))
    return false;
  lisp_value redirect = XFRAME (focus)->focus_frame;
  if (FRAMEP (redirect) && FRAME_LIVE_P (XFRAME (redirect)))
    focus = redirect;
  return XFRAME (focus) == f;
}

// The cursor W shows on GLYPH (null: none under it): its kind and
// *WIDTH; *ACTIVE when W is selected on the focused frame.
static cursor_kind
get_window_cursor_type (struct window *w, const glyph *glyph, int *width, bool *active)
{
  struct frame *f = WINDOW_XFRAME (w);
  struct buffer *b = XBUFFER (w->buffer);
  lisp_value self = make_lisp_ptr (w, Lisp_Vectorlike);
  bool non_selected = false;
  *active = true;

  // A prompt in the echo area has the cursor there, and nowhere else.
  if (cursor_in_echo_area && WINDOWP (f->minibuffer_window)
      && EQ (XWINDOW (f->minibuffer_window)->frame, w->frame)
      && EQ (f->minibuffer_window, echo_area_window))
    {
      if (EQ (self, echo_area_window))
        {
          if (!EQ (w->cursor_type, Qt))
            return get_specified_cursor_type (w->cursor_type, width);
          if (EQ (BVAR (b, cursor_type), Qt) || NILP (BVAR (b, cursor_type)))
            {
              *width = f->cursor_width;
              return cursor_kind (f->desired_cursor);
            }
          return get_specified_cursor_type (BVAR (b, cursor_type), width);
        }
      *active = false;
      non_selected = true;
    }
  else if (!EQ (self, f->selected_window) || !highlight_frame_p (f))
    {
      *active = false;
      if (w->mini && (minibuf_level == 0 || EQ (w->buffer, get_minibuffer (0))))
        return NO_CURSOR;
      non_selected = true;
    }

  cursor_kind kind;
  if (EQ (w->cursor_type, Qt))
    {
      lisp_value type = BVAR (b, cursor_type);
      if (NILP (type))
        return NO_CURSOR;
      if (EQ (type, Qt))
        {
          kind = cursor_kind (f->desired_cursor);
          *width = f->cursor_width;
        }
      else
        kind = get_specified_cursor_type (type, width);
    }
  else
    kind = get_specified_cursor_type (w->cursor_type, width);

  if (non_selected)
    {
      lisp_value alt = BVAR (b, cursor_in_non_selected_windows);
      if (!EQ (alt, Qt))
        return get_specified_cursor_type (alt, width);
      if (kind == FILLED_BOX_CURSOR)
        return HOLLOW_BOX_CURSOR;
      if (kind == BAR_CURSOR && *width > 1)
        --*width;
      return kind;
    }

  if (!w->cursor_off_p)
    {
      if (!glyph || glyph->type != IMAGE_GLYPH || kind == NO_CURSOR)
        return kind;
      // Drawing an image in cursor mode covers it: a large or opaque
      // image gets an outline instead.
      if (kind != FILLED_BOX_CURSOR)
        return HOLLOW_BOX_CURSOR;
      image *img = image_from_id (f, glyph->u.img_id);
      if (!img || !CONSP (img->spec) || !EQ (XCAR (img->spec), Qimage))
        return kind;
      if (!img->mask
          || (CONSP (BVAR (b, cursor_type)) && img->width > std::max (*width, f->column_width)
              && img->height > std::max (*width, f->line_height)))
        return HOLLOW_BOX_CURSOR;
      return kind;
    }

  // Blinked off.
  lisp_value blink = Fassoc (BVAR (b, cursor_type), Vblink_cursor_alist, Qnil);
  if (CONSP (blink))
    return get_specified_cursor_type (XCDR (blink), width);
  if (f->blink_off_cursor != DEFAULT_CURSOR)
    {
      *width = f->blink_off_cursor_width;
      return cursor_kind (f->blink_off_cursor);
    }
  return NO_CURSOR;
}

// ---- Showing and erasing ----

void
erase_phys_cursor (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  glyph_matrix *m = w->current_matrix;
  int vpos = w->phys_cursor.vpos, hpos = w->phys_cursor.hpos;
  glyph_row *row = m && vpos >= 0 && vpos < m->nrows ? MATRIX_ROW (m, vpos) : nullptr;
  auto forget = [w] {
    w->phys_cursor_on_p = false;
    w->phys_cursor_type = NO_CURSOR;
  };
  if (w->phys_cursor_type == NO_CURSOR || !row || !row->enabled)
    return forget ();

  // What lies below the text area is not the cursor's to draw.
  row->visible_height
    = std::min (int (row->visible_height), window_text_bottom_y (w) - int (row->y));
  if (row->visible_height <= 0)
    return forget ();

  if (row->cursor_in_fringe)
    {
      // The fringe is drawn again without it.
      row->cursor_in_fringe = false;
      draw_fringe_bitmap (w, row, row->reversed);
      return forget ();
    }

  int used = row->area_used[TEXT_AREA];
  if (row->reversed ? hpos < 0 : hpos >= used)
    return forget ();
  hpos = row->reversed ? std::min (hpos, used - 1) : std::max (hpos, 0);

  // A cursor inside the mouse highlight is erased by drawing it again.
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (hl && !NILP (hl->window) && hpos >= 0 && hpos < used
      && coords_in_mouse_face_p (w, hpos, vpos))
    {
      forget ();
      show_mouse_face (hl, DRAW_MOUSE_FACE);
      return;
    }

  if (w->phys_cursor_type == HOLLOW_BOX_CURSOR)
    {
      // The outline may reach past the glyph's ink: clear its box first.
      glyph *g = get_phys_cursor_glyph (w);
      if (!g)
        return forget ();
      int x = w->phys_cursor.x, width = g->pixel_width;
      if (x < 0)
        {
          width += x;
          x = 0;
        }
      width = std::min (width, window_box_width (w, TEXT_AREA) - x);
      int y = std::max (int (row->y), lines_above_text (w));
      if (width > 0)
        FRAME_RIF (f)->clear_frame_area (f, window_box_left (w, TEXT_AREA) + x,
                                         window_top_edge_y (w) + y, width,
                                         row->visible_height);
    }
  draw_phys_cursor_glyph (w, row, DRAW_NORMAL_TEXT);
  forget ();
}

void
display_and_set_cursor (struct window *w, bool on, int hpos, int vpos, int x, int y)
{
  struct frame *f = WINDOW_XFRAME (w);
  glyph_matrix *m = w->current_matrix;
  if (!f->visible || !m || vpos >= m->nrows || hpos >= m->matrix_w || vpos < 0)
    return;
  if (!on && !w->phys_cursor_on_p)
    return;
  glyph_row *row = MATRIX_ROW (m, vpos);
  if (!row->enabled)
    {
      w->phys_cursor_on_p = false;
      return;
    }
  if (f->garbaged)
    {
      // The frame is drawn anew as a whole: only remember the place.
      if (on)
        w->phys_cursor = { hpos, vpos, x, int (row->y) };
      return;
    }

  const glyph *g = hpos >= 0 && hpos < row->area_used[TEXT_AREA]
                     ? row->area_start[TEXT_AREA] + hpos
                     : nullptr;
  int width = 0;
  bool active;
  cursor_kind kind = get_window_cursor_type (w, g, &width, &active);

  if (w->phys_cursor_on_p
      && (!on || w->phys_cursor.x != x || w->phys_cursor.y != y || hpos < 0
          || w->phys_cursor_type != kind
          || ((kind == BAR_CURSOR || kind == HBAR_CURSOR) && w->phys_cursor_width != width)))
    erase_phys_cursor (w);

  if (on)
    {
      w->phys_cursor_ascent = row->ascent;
      w->phys_cursor_height = row->height;
      w->phys_cursor = { hpos, vpos, x, int (row->y) };
    }
  if (row->y + row->height > 0)
    FRAME_RIF (f)->draw_window_cursor (w, row, x, y, kind, width, on, active);
}

void
update_window_cursor (struct window *w, bool on)
{
  glyph_matrix *m = w->current_matrix;
  int vpos = w->phys_cursor.vpos, hpos = w->phys_cursor.hpos;
  if (!m || vpos < 0 || vpos >= m->nrows || hpos >= m->matrix_w)
    return;
  // A horizontally scrolled row has the cursor at its edge.
  glyph_row *row = MATRIX_ROW (m, vpos);
  if (!row->reversed && hpos < 0)
    hpos = 0;
  if (row->reversed && hpos >= row->area_used[TEXT_AREA])
    hpos = row->area_used[TEXT_AREA] - 1;
  block_input ();
  display_and_set_cursor (w, on, hpos, vpos, w->phys_cursor.x, w->phys_cursor.y);
  unblock_input ();
}

void
update_cursor_in_window_tree (struct window *w, bool on)
{
  for (lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike); WINDOWP (window);
       window = XWINDOW (window)->next)
    {
      struct window *leaf = XWINDOW (window);
      if (WINDOWP (leaf->buffer))
        update_cursor_in_window_tree (XWINDOW (leaf->buffer), on);
      else
        update_window_cursor (leaf, on);
    }
}

void
gui_update_cursor (struct frame *f, bool on)
{
  if (FRAME_RIF (f) && WINDOWP (f->root_window))
    update_cursor_in_window_tree (XWINDOW (f->root_window), on);
}

void
gui_clear_cursor (struct window *w)
{
  if (WINDOW_XFRAME (w)->visible && w->phys_cursor_on_p)
    update_window_cursor (w, false);
}
