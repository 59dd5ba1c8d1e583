// STOPGAP: what point adjustment asks of compositions and of the display
// iterator, until they exist.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

// The position point moving from LAST_PT to NEW_PT should end at: NEW_PT,
// since no automatic composition is ever built yet.
ptrdiff_t composition_adjust_point (ptrdiff_t last_pt, ptrdiff_t new_pt);
// Whether the `display' value PROP (from OVERLAY, or nil for a text
// property) at CHARPOS replaces its text: true for a string.
bool display_prop_intangible_p (lisp_value prop, lisp_value overlay, ptrdiff_t charpos,
                                ptrdiff_t bytepos);
