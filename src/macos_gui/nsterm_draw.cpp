// The back buffer of GUI frames and the focusing every drawing operation
// goes through.

#include "macos_gui/nsterm_draw.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "macos_gui/nsterm.h"

struct frame *ns_updating_frame;

// ---- The back buffer ----

cairo_surface_t *
ns_back_buffer (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o || !o->view)
    return nullptr;
  int width = std::max (f->pixel_width, 1), height = std::max (f->pixel_height, 1);
  if (o->back_buffer && o->back_width == width && o->back_height == height)
    return o->back_buffer;

  // Similar to the view's window when it has one, so that copying to the
  // screen and drawing text stay on the X server.
  GdkWindow *window = gtk_widget_get_window (o->view);
  cairo_surface_t *s
    = window ? gdk_window_create_similar_surface (window, CAIRO_CONTENT_COLOR_ALPHA, width, height)
             : cairo_image_surface_create (CAIRO_FORMAT_ARGB32, width, height);
  cairo_t *cr = cairo_create (s);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  ns_set_source_pixel (cr, ns_color_to_pixel (o->background_color));
  cairo_paint (cr);
  if (o->back_buffer)
    {
      // A resize keeps what was drawn; redisplay redraws what changed.
      cairo_set_source_surface (cr, o->back_buffer, 0, 0);
      cairo_paint (cr);
      cairo_surface_destroy (o->back_buffer);
    }
  cairo_destroy (cr);
  o->back_buffer = s;
  o->back_width = width;
  o->back_height = height;
  o->drawn = { 0, 0, width, height };
  return s;
}

bool
ns_paint_back_buffer (struct frame *f, cairo_t *cr)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o || !o->back_buffer)
    return false;
  cairo_save (cr);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface (cr, o->back_buffer, 0, 0);
  cairo_paint (cr);
  cairo_restore (cr);
  return true;
}

void
ns_free_back_buffer (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (o && o->back_buffer)
    {
      cairo_surface_destroy (o->back_buffer);
      o->back_buffer = nullptr;
    }
}

// ---- Focusing ----

cairo_t *
ns_focus (struct frame *f, const native_rectangle *clips, int n)
{
  cairo_surface_t *s = ns_back_buffer (f);
  if (!s)
    {
      // A frame without a view draws nowhere; a context on a 1x1 image
      // keeps callers free of tests.
      static cairo_surface_t *nowhere = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, 1, 1);
      return cairo_create (nowhere);
    }
  cairo_t *cr = cairo_create (s);
  for (int i = 0; i < n; i++)
    cairo_rectangle (cr, clips[i].x, clips[i].y, clips[i].width, clips[i].height);
  if (n > 0)
    cairo_clip (cr);
  return cr;
}

void
ns_unfocus (struct frame *f, cairo_t *cr)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (o && o->back_buffer && cairo_get_target (cr) == o->back_buffer)
    {
      double x0, y0, x1, y1;
      cairo_clip_extents (cr, &x0, &y0, &x1, &y1);
      int ix0 = int (std::floor (x0)), iy0 = int (std::floor (y0));
      int ix1 = int (std::ceil (x1)), iy1 = int (std::ceil (y1));
      if (ix0 < ix1 && iy0 < iy1)
        {
          auto &d = o->drawn;
          if (d.x0 >= d.x1)
            d = { ix0, iy0, ix1, iy1 };
          else
            d = { std::min (d.x0, ix0), std::min (d.y0, iy0), std::max (d.x1, ix1),
                  std::max (d.y1, iy1) };
        }
    }
  cairo_destroy (cr);
  if (f != ns_updating_frame)
    ns_show_drawn_area (f);
}

void
ns_show_drawn_area (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  if (!o || !o->view)
    return;
  auto &d = o->drawn;
  if (d.x0 < d.x1 && d.y0 < d.y1)
    gtk_widget_queue_draw_area (o->view, d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);
  d = { 0, 0, 0, 0 };
}

// ---- Colours and clearing ----

void
ns_set_source_pixel (cairo_t *cr, unsigned long pixel)
{
  auto part = [pixel] (int shift) { return double ((pixel >> shift) & 0xFF) / 255.0; };
  double alpha = pixel < 0x1000000 ? 1.0 : part (24);
  cairo_set_source_rgba (cr, part (16), part (8), part (0), alpha);
}

void
ns_clear_frame_area (struct frame *f, int x, int y, int width, int height)
{
  if (width <= 0 || height <= 0)
    return;
  native_rectangle r = { double (x), double (y), double (width), double (height) };
  cairo_t *cr = ns_focus (f, &r, 1);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  ns_set_source_pixel (cr, ns_color_to_pixel (FRAME_NS_OUTPUT (f)->background_color));
  cairo_paint (cr);
  ns_unfocus (f, cr);
}
