// STOPGAP: see xdisp_string_stopgap.h.

#include "redisplay_output/xdisp_string_stopgap.h"

#include "characters/character_width.h"
#include "display_layout/glyph_matrix.h"

// Turns the iterator's current element into one-column character glyphs: produce_glyphs picks the
// character and its width and records both counts, then the append function writes a glyph per
// column and moves x on, even where the row is missing or full.
void
stopgap_append_char_glyph (struct display_iterator *it, int c, int width)
{
  glyph_row *row = it->glyph_row;
  for (int k = 0; k < width; k++)
    {
      if (row && row->area_start[TEXT_AREA] + row->area_used[TEXT_AREA]
                   < row->area_start[TEXT_AREA + 1])
        {
          glyph *g = row->area_start[TEXT_AREA] + row->area_used[TEXT_AREA];
          *g = glyph ();
          g->type = CHAR_GLYPH;
          g->u.ch = uint32_t (c);
          g->face_id = unsigned (it->face_id);
          g->pixel_width = 1;
          // A character two columns wide gives k = 0 and 1: the character's own glyph, then one
          // marked as padding.
          g->padding_p = k > 0;
          g->multibyte_p = it->multibyte_p;
          g->object = it->string;
          g->charpos = it->s ? IT_CHARPOS (*it) : IT_STRING_CHARPOS (*it);
          row->area_used[TEXT_AREA]++;
        }
    }
  it->current_x += width;
}

void
produce_glyphs (struct display_iterator *it)
{
  int c = it->what == IT_CHARACTER ? it->char_to_display : ' ';
  int width = it->what == IT_CHARACTER ? char_width (c, Qnil) : 1;
  if (c == '\n')
    width = 0;
  it->nglyphs = width;
  it->pixel_width = width;
  stopgap_append_char_glyph (it, c, width);
}
