/* An SVG file rendered with librsvg into a cairo image surface of its own
   size (nothing encoded or written).  Prints the size in pixels.  */

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <math.h>
#include <stdio.h>

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      fprintf (stderr, "usage: %s FILE.svg\n", argv[0]);
      return 2;
    }
  GError *error = NULL;
  RsvgHandle *handle = rsvg_handle_new_from_file (argv[1], &error);
  if (!handle)
    {
      fprintf (stderr, "%s: %s\n", argv[1], error->message);
      return 1;
    }
  gdouble width, height;
  if (!rsvg_handle_get_intrinsic_size_in_pixels (handle, &width, &height))
    {
      fprintf (stderr, "%s: no size\n", argv[1]);
      return 1;
    }
  int w = (int) ceil (width), h = (int) ceil (height);
  cairo_surface_t *surface = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, w, h);
  cairo_t *cr = cairo_create (surface);
  RsvgRectangle viewport = { 0, 0, w, h };
  if (!rsvg_handle_render_document (handle, cr, &viewport, &error))
    {
      fprintf (stderr, "%s: %s\n", argv[1], error->message);
      return 1;
    }
  cairo_surface_flush (surface);
  int status = cairo_surface_status (surface) == CAIRO_STATUS_SUCCESS ? 0 : 1;
  cairo_destroy (cr);
  cairo_surface_destroy (surface);
  g_object_unref (handle);
  printf ("%d %d\n", w, h);
  return status;
}
