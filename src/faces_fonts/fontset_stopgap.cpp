// STOPGAP: see fontset_stopgap.h.

#include "faces_fonts/fontset_stopgap.h"

#include "lisp_objects/lisp.h"

// Signals an error whatever F is; F being null only changes the message.
void
check_window_system (struct frame *f)
{
  error (f ? "Window system frame should be used"
         : "Window system is not in use or not initialized");
}
