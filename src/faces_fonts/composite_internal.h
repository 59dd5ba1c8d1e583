// What the two halves of the composition code share.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

// The character at CHARPOS of STRING (nil: the current buffer); *BYTEPOS
// is its byte position (computed when negative) and moves past it.
int text_char_at (ptrdiff_t charpos, ptrdiff_t *bytepos, lisp_value string);

// Whether automatic composition is on for the selected frame's terminal.
bool auto_composition_active_p (void);

extern lisp_value composition_hash_table;
