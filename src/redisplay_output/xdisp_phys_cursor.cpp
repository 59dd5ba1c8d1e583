// The glyph under a window's physical cursor and the box of a cursor
// drawn on it.

#include "redisplay_output/xdisp_phys_cursor.h"

#include <algorithm>

#include "display_layout/window_box.h"
#include "frames_windows/frame.h"
#include "redisplay_output/xdisp_posn.h"

int
window_top_edge_y (struct window *w)
{
  return w->pixel_top + frame_internal_border (WINDOW_XFRAME (w));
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

