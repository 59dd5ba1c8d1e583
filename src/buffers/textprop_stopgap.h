// Stand-ins: the overlay lookups that text properties and point motion
// make, until the overlay code provides them (see src/stopgaps.txt).  No
// overlays exist yet, so every lookup answers "none".
#pragma once

#include "buffers/buffer.h"

// The overlay supplying PROP for the character after POS in B (nil for
// none), and its value.
lisp_value overlay_char_property (buffer *b, ptrdiff_t pos, lisp_value prop,
                                  lisp_value *overlay);
// The next and previous positions where an overlay starts or ends.
ptrdiff_t next_overlay_change (ptrdiff_t pos);
ptrdiff_t previous_overlay_change (ptrdiff_t pos);
// Whether B has any overlays.
bool buffer_has_overlays_p (const buffer *b);
// Whether an overlay supplied the `invisible' value at POS (nil: text
// properties).
bool overlay_invisible_sticks (lisp_value value, int pos);
