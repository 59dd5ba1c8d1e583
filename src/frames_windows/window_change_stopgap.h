// STOPGAP: switching the selected frame without recording it, until frame
// selection lands.  See src/stopgaps.txt.
#pragma once

#include "frames_windows/window.h"

// Make FRAME, when live, the selected frame and its selected window the
// selected window, recording neither.
void select_frame_norecord (lisp_value frame);
