// Moving point out of text the cursor cannot usefully sit in, after each
// command of the command loop.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

// After a command: when BUFFER_BEFORE (current when the command started)
// is still current, shown in the selected window, and point moved away
// from LAST_PT, move it out of compositions, intangible `display' text
// and invisible text, unless the command or the user disabled that.
// MODIFIED says whether the command changed the buffer.
void adjust_point_after_command (lisp_value buffer_before, ptrdiff_t last_pt, bool modified);

// Move point out of compositions, intangible `display' text and invisible
// text, onward in the direction it came from LAST_PT.
void adjust_point_for_property (ptrdiff_t last_pt, bool modified);
