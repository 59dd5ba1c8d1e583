// STOPGAP: see frame_delete_stopgap.h.

#include "frames_windows/frame_delete_stopgap.h"

void
frame_set_mouse_pixel_position (struct frame *, int, int)
{
  // No window system shows a pointer to move.
}
