// STOPGAP: see frame_select_stopgap.h.

#include "frames_windows/frame_select_stopgap.h"

#include "command_loop/minibuf.h"

void
move_minibuffers_onto_frame (lisp_value, lisp_value new_frame, bool)
{
  // The mini-window in use is the new frame's.  Nothing else moves: this
  // is the whole job while no minibuffer is active, and moving the stack
  // of active ones waits for the minibuffer code that owns it.
  if (FRAMEP (new_frame) && WINDOWP (XFRAME (new_frame)->minibuffer_window))
    minibuf_window = XFRAME (new_frame)->minibuffer_window;
}
