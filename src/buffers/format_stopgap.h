// Stand-ins: services of other subsystems that the formatter and the width
// code call, until their owners provide them.  Delete both files once every
// owner's version is in place.
#pragma once

#include "lisp_objects/lisp.h"
#include "buffers/textprop.h"

// ---- The echo area ----

// Show TEXT (a NUL-terminated string, or null to clear) in the echo area.
void message1 (const char *text);
// Show STRING (or clear for nil) in the echo area and log it.
void message3 (lisp_value string);
lisp_value current_message (void);

// ---- Text properties (compositions) ----

void make_composition_value_copy (lisp_value list);
