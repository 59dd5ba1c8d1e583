// Stand-in: the pointer hiding that self-insertion calls, until the frames
// provide it (see src/stopgaps.txt).
#pragma once

// Hide the mouse pointer while typing; no frame exists, so nothing to do.
void frame_make_pointer_invisible (void);
