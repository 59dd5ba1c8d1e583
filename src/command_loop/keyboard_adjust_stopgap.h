// STOPGAP: what point adjustment asks of the display iterator's display
// properties, until they exist.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

// Whether the `display' value PROP (from OVERLAY, or nil for a text
// property) at CHARPOS replaces its text: true for a string.
bool display_prop_intangible_p (lisp_value prop, lisp_value overlay, ptrdiff_t charpos,
                                ptrdiff_t bytepos);
