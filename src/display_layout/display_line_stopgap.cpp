// STOPGAP: placing the cursor in a row belongs to the redisplay cycle.
// See src/stopgaps.txt.  Until it lands the cursor stays unset.

#include "display_layout/display_line.h"

bool
set_cursor_from_row (struct window *, glyph_row *, glyph_matrix *, ptrdiff_t, ptrdiff_t, int, int)
{
  return false;
}
