// STOPGAP: see terminal_stopgap.h.

#include "terminals/terminal_stopgap.h"

void
free_frame_faces (struct frame *f)
{
  (void) f;
}
