// STOPGAP: see display_stopgap.h.

#include "redisplay_output/display_stopgap.h"

bool
stopgap_window_system_first_frame (void)
{
  // Without GUI frames a run on a display stays on its terminal.
  return false;
}
