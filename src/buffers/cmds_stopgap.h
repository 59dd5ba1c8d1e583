// Stand-ins: the bell and pointer hiding that self-insertion calls, until
// the command loop and the frames provide them (see src/stopgaps.txt).
#pragma once

// Ring the bell (batch mode: write it to standard output).
void bitch_at_user (void);
// Hide the mouse pointer while typing; no frame exists, so nothing to do.
void frame_make_pointer_invisible (void);
