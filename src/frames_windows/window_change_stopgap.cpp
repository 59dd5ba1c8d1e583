// STOPGAP: see window_change_stopgap.h.

#include "frames_windows/window_change_stopgap.h"

// Switches frames by setting selected_frame directly, then selecting that frame's window.
void
select_frame_norecord (lisp_value frame)
{
  // As an unwind action, this can receive a frame deleted meanwhile.
  if (!FRAMEP (frame) || !FRAME_LIVE_P (XFRAME (frame)))
    return;
  selected_frame = frame;
  if (WINDOW_LIVE_P (XFRAME (frame)->selected_window))
    select_window (XFRAME (frame)->selected_window, Qt, false);
}
