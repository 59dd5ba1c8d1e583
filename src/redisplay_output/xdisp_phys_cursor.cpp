// The glyph under a window's physical cursor and the box of a cursor
// drawn on it.

#include "redisplay_output/xdisp_phys_cursor.h"

#include <algorithm>

#include "display_layout/window_box.h"
#include "frames_windows/frame.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_posn.h"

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

  *xp = window_box_left (w, AREA_TEXT) + x;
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
