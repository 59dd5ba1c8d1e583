// Display primitives and display start-up: the bell, and what every run
// sets up before the first frame is shown.
#pragma once

#include "lisp_objects/lisp.h"

// Ring the bell for an error of the user's; stops a keyboard macro.
void bitch_at_user (void);
// Every run, after the Lisp world is ready: the display variables' per-run
// values; in batch mode the initial frame's faces.
void init_display (void);
