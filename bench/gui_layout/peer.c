/* The pixel size of 2,000 lines of 80 ASCII and Latin-1 characters in
   DejaVu Sans Mono 14, each line laid out by Pango (pango_layout_set_text,
   pango_layout_get_pixel_size) 20 times; prints the lines measured and
   the seconds the measuring took.  */

#include <pango/pangocairo.h>
#include <stdio.h>

#include "../c_peer.h"

enum { LINES = 2000, COLUMNS = 80, RUNS = 20 };

int
main (void)
{
  /* Character J of line I: printable ASCII or Latin-1, UTF-8 encoded.  */
  static char text[LINES][COLUMNS * 2 + 1];
  for (int i = 0; i < LINES; i++)
    {
      char *p = text[i];
      for (int j = 0; j < COLUMNS; j++)
        {
          int k = (i * 131 + j * 17) % 190;
          int c = k < 95 ? 32 + k : 160 + (k - 95);
          if (c < 0x80)
            *p++ = (char) c;
          else
            {
              *p++ = (char) (0xC0 | (c >> 6));
              *p++ = (char) (0x80 | (c & 0x3F));
            }
        }
      *p = 0;
    }

  PangoFontMap *map = pango_cairo_font_map_get_default ();
  PangoContext *context = pango_font_map_create_context (map);
  PangoFontDescription *font = pango_font_description_from_string ("DejaVu Sans Mono 14");
  pango_context_set_font_description (context, font);
  PangoLayout *layout = pango_layout_new (context);

  double t0 = peer_now ();
  int width = 0, height = 0;
  for (int run = 0; run < RUNS; run++)
    {
      width = height = 0;
      for (int i = 0; i < LINES; i++)
        {
          int w, h;
          pango_layout_set_text (layout, text[i], -1);
          pango_layout_get_pixel_size (layout, &w, &h);
          width = w > width ? w : width;
          height += h;
        }
    }
  double t = peer_now () - t0;
  printf ("%d lines\n%f\n", LINES, t);
  g_object_unref (layout);
  pango_font_description_free (font);
  g_object_unref (context);
  return width > 0 && height > 0 ? 0 : 1;
}
