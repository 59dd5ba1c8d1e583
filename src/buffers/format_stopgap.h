// Stand-ins: services of other subsystems that the formatter and the width
// code call, until their owners provide them.  Delete both files once every
// owner's version is in place.
#pragma once

#include "lisp_objects/lisp.h"
#include "buffers/textprop.h"

// ---- Text properties (compositions) ----

void make_composition_value_copy (lisp_value list);
