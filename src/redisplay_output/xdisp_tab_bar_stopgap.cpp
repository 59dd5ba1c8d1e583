// STOPGAP: row metrics wait for the line layout.  See src/stopgaps.txt.
// Enough for the rows of a text terminal: one line high, hashed so that
// the screen update can compare them.

#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"

void
compute_line_metrics (display_iterator *it)
{
  glyph_row *row = it->glyph_row;
  if (!row)
    return;
  row->height = row->visible_height = row->ink_height = 1;
  row->ascent = row->ink_ascent = 0;
  row->contents_hash = row_hash (row);
}
