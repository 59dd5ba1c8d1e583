// Exposure: when the window system asks for part of a graphical frame
// again, the rows it covers are drawn from the current glyph matrices
// (nothing is laid out), with the cursor, borders and dividers; and the
// drawing of those borders and dividers, which every window update does
// too.

#include "redisplay_output/xdisp_expose.h"


#include <algorithm>

#include "command_loop/keyboard.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"
#include "frames_windows/frame.h"
#include "frames_windows/window.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/fringe.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_mouse.h"
#include "redisplay_output/xdisp_phys_cursor.h"

// ---- Window edges ----

// W's edges in frame pixels: the internal border lies outside every
// window but the tab bar's, which sits on it at the top.
static int
window_left_edge_x (struct window *w)
{
  return frame_internal_border (WINDOW_XFRAME (w)) + w->pixel_left;
}

static int
window_top_edge (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  bool tab_bar = EQ (f->tab_bar_window, make_lisp_ptr (w, Lisp_Vectorlike));
  return (tab_bar ? 0 : frame_internal_border (f)) + w->pixel_top;
}

// ---- Borders and dividers ----

void
gui_draw_vertical_border (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  // Scroll bars and dividers stand between windows instead.
  if (f->vertical_scroll_bar_type != 0 || f->right_divider_width != 0)
    return;
  int x, y, width, height;
  window_box (w, ANY_AREA, &x, &y, &width, &height);
  // Without a left fringe the line takes the last column of the window
  // on its left, so as not to cover text.
  int nudge = window_left_fringe_width (w) == 0 ? 1 : 0;
  int y1 = y + height - 1;
  redisplay_interface *rif = FRAME_RIF (f);
  int side = vertical_scroll_bar_side (w);
  if (!window_rightmost_p (w) && side != 2)
    rif->draw_vertical_window_border (w, x + width - nudge, y, y1);
  if (!window_leftmost_p (w) && side != 1)
    rif->draw_vertical_window_border (w, x - nudge, y, y1);
}

// The window whose combination holds W, or null for the root.
static struct window *
parent_of (struct window *w)
{
  return WINDOWP (w->parent) ? XWINDOW (w->parent) : nullptr;
}

void
gui_draw_right_divider (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  int width = window_right_divider_width (w);
  if (w->mini || w->pseudo_window_p || width == 0)
    return;
  int x1 = window_left_edge_x (w) + w->pixel_width, x0 = x1 - width;
  int y0 = window_top_edge (w), y1 = y0 + w->pixel_height;
  // Beside a bottom divider of a window in a row the divider goes on
  // down, so that the two meet.
  struct window *p = parent_of (w);
  if (window_bottom_divider_width (w) && p && p->horizontal && !NILP (w->next))
    y1 += window_bottom_divider_width (w);
  FRAME_RIF (f)->draw_window_divider (w, x0, x1, y0, y1);
}

void
gui_draw_bottom_divider (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  int height = window_bottom_divider_width (w);
  if (w->mini || w->pseudo_window_p || height == 0)
    return;
  int x0 = window_left_edge_x (w), x1 = x0 + w->pixel_width;
  int y1 = window_top_edge (w) + w->pixel_height, y0 = y1 - height;
  // The right divider beside W runs across this one's end.
  struct window *p = parent_of (w);
  struct window *pp = p ? parent_of (p) : nullptr;
  if (window_right_divider_width (w) && p
      && ((!p->horizontal && !NILP (w->next))
          || (p->horizontal && NILP (w->next) && pp && !pp->horizontal && !NILP (p->next))))
    x1 -= window_right_divider_width (w);
  FRAME_RIF (f)->draw_window_divider (w, x0, x1, y0, y1);
}

void
draw_window_edges (struct window *w)
{
  if (window_right_divider_width (w))
    gui_draw_right_divider (w);
  else
    gui_draw_vertical_border (w);
  gui_draw_bottom_divider (w);
}

// ---- Exposure ----

namespace {

// A rectangle in pixels; relative to whatever its user says.
struct rect
{
  int x, y, width, height;
};

}  // namespace

// Whether A and B meet; *OUT (may alias neither) is their intersection.
static bool
intersect (const rect &a, const rect &b, rect *out)
{
  int x0 = std::max (a.x, b.x), y0 = std::max (a.y, b.y);
  int x1 = std::min (a.x + a.width, b.x + b.width), y1 = std::min (a.y + a.height, b.y + b.height);
  *out = { x0, y0, x1 - x0, y1 - y0 };
  return x0 < x1 && y0 < y1;
}

// Draw the glyphs of ROW's AREA of W that R (window pixels) covers.
static void
expose_area (struct window *w, glyph_row *row, const rect &r, row_area area)
{
  int used = row->area_used[area];
  if (area == TEXT_AREA && row->extends_face)
    {
      // The face reaches the area's end only when the row is drawn whole.
      draw_glyphs (w, row->x, row, area, 0, used, DRAW_NORMAL_TEXT, OVERLAP_NONE);
      return;
    }
  int offset = window_box_left_offset (w, row_area (area));
  int x = offset + (area == TEXT_AREA ? row->x : 0);
  const glyph *g = row->area_start[area];
  int first = 0;
  while (first < used && x + g[first].pixel_width < r.x)
    x += g[first++].pixel_width;
  int start_x = x, last = first;
  while (last < used && x < r.x + r.width)
    x += g[last++].pixel_width;
  if (last > first)
    draw_glyphs (w, start_x - offset, row, area, first, last, DRAW_NORMAL_TEXT, OVERLAP_NONE);
}

// Draw the part of ROW of W that R covers; whether it shows the mouse
// highlight.
static bool
expose_line (struct window *w, glyph_row *row, const rect &r)
{
  if (row->mode_line || w->pseudo_window_p)
    draw_glyphs (w, 0, row, TEXT_AREA, 0, row->area_used[TEXT_AREA], DRAW_NORMAL_TEXT,
                 OVERLAP_NONE);
  else
    {
      for (row_area area : { LEFT_MARGIN_AREA, TEXT_AREA, RIGHT_MARGIN_AREA })
        if (row->area_used[area] > 0)
          expose_area (w, row, r, area);
      draw_row_fringe_bitmaps (w, row);
    }
  return row->mouse_face;
}

// Whether rows [Y, Y + HEIGHT) meet R's rows.
static bool
rows_meet_p (int y, int height, const rect &r)
{
  int bottom = y + height, r_bottom = r.y + r.height;
  return (y >= r.y && y < r_bottom) || (bottom > r.y && bottom < r_bottom)
         || (r.y >= y && r.y < bottom) || (r_bottom > y && r_bottom < bottom);
}

// Whether the cursor of W lies in R (window pixels).
static bool
cursor_in_rect_p (struct window *w, const rect &r)
{
  glyph_matrix *m = w->current_matrix;
  int vpos = w->phys_cursor.vpos;
  if (vpos < 0 || vpos >= m->nrows)
    return false;
  glyph_row *row = MATRIX_ROW (m, vpos);
  rect box;
  if (row->enabled && row->cursor_in_fringe)
    {
      int x = std::min (window_box_right_offset (w, w->fringes_outside_margins
                                                      ? RIGHT_MARGIN_AREA
                                                      : TEXT_AREA),
                        w->pixel_width);
      box = { x, row->y, window_right_fringe_width (w), row->height };
    }
  else if (glyph *g = get_phys_cursor_glyph (w))
    box = { window_box_left_offset (w, TEXT_AREA) + w->phys_cursor.x, w->phys_cursor.y,
            g->pixel_width, w->phys_cursor_height };
  else
    return false;
  rect unused;
  return intersect (box, r, &unused);
}

// Mark F to be drawn anew as a whole at the next redisplay.
static void
garbage_frame (struct frame *f)
{
  frame_garbaged = true;
  if (!windows_or_buffers_changed)
    windows_or_buffers_changed = 2;
  f->garbaged = true;
  fset_redisplay (f);
}

// Redraw what of W the frame rectangle FR covers; whether a row drawn
// showed the mouse highlight.
static bool
expose_window (struct window *w, const rect &fr)
{
  struct frame *f = WINDOW_XFRAME (w);
  glyph_matrix *m = w->current_matrix;
  if (!m)
    return false;
  if (w->must_be_updated_p)
    {
      // Its rows are half old, half new: only a full redraw is right.
      garbage_frame (f);
      return false;
    }
  rect window_rect = { window_left_edge_x (w), window_top_edge (w), w->pixel_width,
                       w->pixel_height };
  rect r;
  if (!intersect (window_rect, fr, &r))
    return false;
  r.x -= window_rect.x;
  r.y -= window_rect.y;

  bool cursor_cleared = false, cursor_was_on = w->phys_cursor_on_p;
  if (!w->pseudo_window_p && w->phys_cursor_on_p && cursor_in_rect_p (w, r))
    {
      gui_clear_cursor (w);
      cursor_cleared = true;
    }

  // The fringe face may be remapped in W's buffer.
  struct buffer *old_buffer = current_buffer;
  if (!w->pseudo_window_p && BUFFERP (w->buffer))
    set_buffer_internal_1 (XBUFFER (w->buffer));

  native_rectangle clip = { double (fr.x), double (fr.y), double (fr.width), double (fr.height) };
  bool mouse_face_overwritten = false;
  glyph_row *first_overlapping = nullptr, *last_overlapping = nullptr;
  int yb = window_text_bottom_y (w);
  glyph_row *end = m->rows + m->nrows - (window_wants_mode_line (w) ? 1 : 0);
  for (glyph_row *row = m->rows; row < end && row->enabled; row++)
    {
      if (rows_meet_p (row->y, row->height, r))
        {
          if (row->overlapping && !row->mode_line)
            {
              first_overlapping = first_overlapping ? first_overlapping : row;
              last_overlapping = row;
            }
          row->clip = &clip;
          mouse_face_overwritten |= expose_line (w, row, r);
          row->clip = nullptr;
        }
      else if (row->overlapping)
        {
          // Ink reaching into R from a row outside it.
          bool reaches = row->y < r.y ? row->y + row->ink_height > r.y
                                      : row->y + row->ascent - row->ink_ascent < r.y + r.height;
          if (reaches)
            {
              first_overlapping = first_overlapping ? first_overlapping : row;
              last_overlapping = row;
            }
        }
      if (MATRIX_ROW_BOTTOM_Y (row) >= yb)
        break;
    }

  if (window_wants_mode_line (w))
    {
      glyph_row *mode_line = MATRIX_MODE_LINE_ROW (m);
      if (mode_line->enabled && mode_line->y < r.y + r.height)
        mouse_face_overwritten |= expose_line (w, mode_line, r);
    }

  if (!w->pseudo_window_p)
    {
      for (glyph_row *row = first_overlapping; row && row <= last_overlapping; row++)
        if (row->overlapping)
          {
            row->clip = &clip;
            for (row_area area : { LEFT_MARGIN_AREA, TEXT_AREA, RIGHT_MARGIN_AREA })
              if (row->area_used[area] > 0)
                gui_fix_overlapping_area (w, row, area, OVERLAPS_BOTH);
            row->clip = nullptr;
          }
      draw_window_edges (w);
      if (cursor_cleared || (cursor_was_on && !w->phys_cursor_on_p))
        update_window_cursor (w, true);
    }
  if (current_buffer != old_buffer && BUFFER_LIVE_P (old_buffer))
    set_buffer_internal_1 (old_buffer);
  return mouse_face_overwritten;
}

// Expose W, its following siblings and their leaves; stops when the
// frame became garbaged.
static bool
expose_window_tree (struct window *w, const rect &fr)
{
  struct frame *f = WINDOW_XFRAME (w);
  bool overwritten = false;
  for (lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike); WINDOWP (window) && !f->garbaged;
       window = XWINDOW (window)->next)
    {
      struct window *leaf = XWINDOW (window);
      overwritten |= WINDOWP (leaf->buffer) ? expose_window_tree (XWINDOW (leaf->buffer), fr)
                                            : expose_window (leaf, fr);
    }
  return overwritten;
}

void
expose_frame (struct frame *f, int x, int y, int width, int height)
{
  // Nothing is shown before the basic faces exist.
  if (f->garbaged || !f->face_cache || f->face_cache->used < BASIC_FACE_ID_SENTINEL)
    return;
  rect r = width && height ? rect{ x, y, width, height }
                           : rect{ 0, 0, f->text_width, f->text_height };
  bool overwritten = expose_window_tree (XWINDOW (f->root_window), r);
  if (WINDOWP (f->tab_bar_window))
    overwritten |= expose_window (XWINDOW (f->tab_bar_window), r);
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (overwritten && !f->garbaged && hl && hl->mouse_frame == f)
    {
      // The highlight was drawn over: find it again under the pointer.
      clear_mouse_face (hl);
      note_mouse_highlight (f, hl->mouse_x, hl->mouse_y);
    }
}
