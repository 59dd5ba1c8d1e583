// STOPGAP: see frame_stopgap.h.

#include "frames_windows/frame_stopgap.h"

void
change_frame_size (struct frame *f, int width, int height, bool, bool, bool)
{
  f->new_width = width;
  f->new_height = height;
  f->new_size_pending = true;
}
