// Mouse position lists: where a frame pixel lies, in which window and
// part of it, at which buffer or string position, on which glyph.
#pragma once

#include <cstdint>

#include "lisp_objects/lisp.h"

struct frame;

// The position list of frame pixel X, Y (fixnums) of F at time TIMESTAMP:
// (WINDOW AREA-OR-POS (X . Y) TIMESTAMP OBJECT POS (COL . ROW) IMAGE
// (DX . DY) (WIDTH . HEIGHT)) on a window, the four first elements alone
// outside every window (F null: no frame at all).
lisp_value make_lispy_position (struct frame *f, lisp_value x, lisp_value y, uint64_t timestamp);
