// Laying out screen lines and windows.

#include "display_layout/display_line.h"

bool overlay_arrow_seen;

bool
display_line (display_iterator *, int)
{
  return false;
}

int
try_window (lisp_value, text_pos, int)
{
  return 0;
}

glyph_row *
row_containing_pos (struct window *, ptrdiff_t, glyph_row *, glyph_row *, int)
{
  return nullptr;
}

bool
row_for_charpos_p (glyph_row *, ptrdiff_t)
{
  return false;
}

void
syms_of_display_line (void)
{
}
