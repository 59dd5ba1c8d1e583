/* The gui-shape benchmark's peer: the same runs shaped by HarfBuzz with
   an hb_ft_font of DejaVu Sans at 12 pixels.  Prints the glyph count and
   a checksum of the glyph ids weighted by their clusters, then the
   seconds the shaping took.  */

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <stdio.h>

#include "../c_peer.h"
#include "runs.h"

int
main (void)
{
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType (&library) || FT_New_Face (library, SHAPE_FONT, 0, &face)
      || FT_Set_Pixel_Sizes (face, 0, 12))
    {
      fprintf (stderr, "cannot open %s\n", SHAPE_FONT);
      return 1;
    }
  hb_font_t *font = hb_ft_font_create_referenced (face);
  hb_buffer_t *buffer = hb_buffer_create ();
  static uint32_t runs[SHAPE_RUNS][SHAPE_MAX_RUN];
  static int lengths[SHAPE_RUNS];
  shape_make_runs (runs, lengths);

  unsigned long long glyphs = 0, sum = 0;
  double start = peer_now ();
  for (int r = 0; r < SHAPE_RUNS; r++)
    {
      hb_buffer_clear_contents (buffer);
      hb_buffer_add_utf32 (buffer, runs[r], lengths[r], 0, lengths[r]);
      hb_buffer_guess_segment_properties (buffer);
      hb_shape (font, buffer, NULL, 0);
      unsigned n;
      hb_glyph_info_t *info = hb_buffer_get_glyph_infos (buffer, &n);
      for (unsigned i = 0; i < n; i++)
        sum += (unsigned long long) info[i].codepoint * (info[i].cluster + 1);
      glyphs += n;
    }
  double seconds = peer_now () - start;
  printf ("%llu glyphs, checksum %llu\n%.3f\n", glyphs, sum, seconds);
  hb_buffer_destroy (buffer);
  hb_font_destroy (font);
  FT_Done_Face (face);
  FT_Done_FreeType (library);
  return 0;
}
