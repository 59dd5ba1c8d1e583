// The pixels a GUI frame has drawn, read back from its back buffer.
#pragma once

#include <cstdint>
#include <vector>

#include <cairo.h>

#include "macos_gui/nsterm_draw.h"

// The RGB values of the rectangle X, Y, WIDTH, HEIGHT of F's back
// buffer, row by row.
inline std::vector<unsigned long>
back_buffer_pixels (struct frame *f, int x, int y, int width, int height)
{
  cairo_surface_t *copy = cairo_image_surface_create (CAIRO_FORMAT_RGB24, width, height);
  cairo_t *cr = cairo_create (copy);
  cairo_set_source_surface (cr, ns_back_buffer (f), -x, -y);
  cairo_paint (cr);
  cairo_destroy (cr);
  cairo_surface_flush (copy);
  const unsigned char *data = cairo_image_surface_get_data (copy);
  int stride = cairo_image_surface_get_stride (copy);
  std::vector<unsigned long> out;
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++)
      out.push_back (reinterpret_cast<const uint32_t *> (data + j * stride)[i] & 0xffffff);
  cairo_surface_destroy (copy);
  return out;
}
