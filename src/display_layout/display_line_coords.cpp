// Pixels, cells and glyphs under them.

#include "display_layout/display_line.h"

void
pixel_to_glyph_coords (struct frame *, int pix_x, int pix_y, int *x, int *y,
                       native_rectangle *, bool)
{
  *x = pix_x;
  *y = pix_y;
}

glyph *
x_y_to_hpos_vpos (struct window *, int, int, int *, int *, int *, int *, int *)
{
  return nullptr;
}

bool
gui_intersect_rectangles (const display_rectangle *, const display_rectangle *,
                          display_rectangle *)
{
  return false;
}
