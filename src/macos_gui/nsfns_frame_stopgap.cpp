// STOPGAP: see nsfns_frame_stopgap.h.

#include "macos_gui/nsfns_frame_stopgap.h"

int
ns_font_draw (void *, int from, int to, int, int, bool)
{
  // Rows are not drawn yet: the view shows its background.
  return to - from;
}
