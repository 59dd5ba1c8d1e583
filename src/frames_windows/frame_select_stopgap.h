// STOPGAP: the service of minibuffers that frame selection and deletion
// call before active minibuffers can follow the selected frame.  See
// src/stopgaps.txt.
#pragma once

#include "frames_windows/window.h"

// Active minibuffers follow the selection from frame OLD to NEW; DELETING:
// OLD is about to be deleted.
void move_minibuffers_onto_frame (lisp_value old, lisp_value new_frame, bool deleting);
