// Pixels, cells and glyphs under them: the cell of a frame under a pixel,
// the glyph of a window under a window-relative pixel, and rectangle
// intersection.

#include <algorithm>

#include "display_layout/display_line.h"
#include "display_layout/window_box.h"
#include "frames_windows/window.h"

void
pixel_to_glyph_coords (struct frame *f, int pix_x, int pix_y, int *x, int *y,
                       native_rectangle *bounds, bool noclip)
{
  if (!FRAME_WINDOW_P (f))
    {
      *x = pix_x;
      *y = pix_y;
      return;
    }
  int cw = std::max (f->column_width, 1), lh = std::max (f->line_height, 1);
  if (pix_x < 0)
    pix_x -= cw - 1;
  if (pix_y < 0)
    pix_y -= lh - 1;
  int border = f->internal_border_width;
  bool tool_bar_top = EQ (f->tool_bar_position, Qtop);
  int top = f->menu_bar_height + f->tab_bar_height + (tool_bar_top ? f->tool_bar_height : 0);
  int top_lines = f->menu_bar_lines + f->tab_bar_lines + (tool_bar_top ? f->tool_bar_lines : 0);
  int col = (pix_x - border) / cw;
  int row;
  if (pix_y < top)
    row = pix_y / lh;
  else if (pix_y < top + border)
    row = (pix_y - top - border - lh + 1) / lh;
  else
    row = (pix_y - border) / lh;
  if (bounds)
    {
      bounds->x = border + col * cw;
      bounds->y = row * lh + (row >= top_lines ? border : 0);
      bounds->width = cw - 1;
      bounds->height = lh - 1;
    }
  if (!noclip)
    {
      col = std::clamp (col, 0, f->total_cols);
      row = std::clamp (row, 0, f->total_lines);
    }
  *x = col;
  *y = row;
}

glyph *
x_y_to_hpos_vpos (struct window *w, int x, int y, int *hpos, int *vpos, int *dx, int *dy,
                  int *area)
{
  glyph_matrix *m = w->current_matrix;
  if (!m)
    return nullptr;
  glyph_row *row = nullptr;
  int i;
  for (i = 0; i < m->nrows; i++)
    {
      glyph_row *r = MATRIX_ROW (m, i);
      if (!r->enabled)
        return nullptr;
      if (r->y <= y && y < r->y + r->height)
        {
          row = r;
          break;
        }
    }
  *vpos = i;
  *hpos = 0;
  if (!row)
    return nullptr;

  int origin;
  if (w->pseudo_window_p)
    {
      *area = TEXT_AREA;
      origin = 0;
    }
  else if (x < window_box_left_offset (w, AREA_TEXT))
    {
      *area = LEFT_MARGIN_AREA;
      origin = window_box_left_offset (w, AREA_LEFT_MARGIN);
    }
  else if (x < window_box_right_offset (w, AREA_TEXT))
    {
      *area = TEXT_AREA;
      origin = window_box_left_offset (w, AREA_TEXT) + std::min (row->x, 0);
    }
  else
    {
      *area = RIGHT_MARGIN_AREA;
      origin = window_box_left_offset (w, AREA_RIGHT_MARGIN);
    }
  x -= origin;
  glyph *g = row->area_start[*area];
  glyph *end = g + row->area_used[*area];
  while (g < end && x >= g->pixel_width)
    {
      x -= g->pixel_width;
      g++;
    }
  if (g >= end)
    return nullptr;
  if (dx)
    *dx = x;
  *dy = y - (row->y + row->ascent - g->ascent);
  *hpos = int (g - row->area_start[*area]);
  return g;
}

bool
gui_intersect_rectangles (const display_rectangle *r1, const display_rectangle *r2,
                          display_rectangle *result)
{
  const display_rectangle *left, *right;
  if (r1->x < r2->x)
    left = r1, right = r2;
  else
    left = r2, right = r1;
  if (right->x > left->x + left->width)
    return false;
  result->x = right->x;
  result->width = std::min (left->x + left->width, right->x + right->width) - result->x;
  const display_rectangle *upper, *lower;
  if (r1->y < r2->y)
    upper = r1, lower = r2;
  else
    upper = r2, lower = r1;
  if (lower->y > upper->y + upper->height)
    return false;
  result->y = lower->y;
  result->height = std::min (lower->y + lower->height, upper->y + upper->height) - result->y;
  return true;
}
