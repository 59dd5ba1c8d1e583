// STOPGAP: the `display' and `invisible' handlers of the display
// iterator wait for display properties.  See src/stopgaps.txt.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

struct window;
struct frame;
struct display_iterator;

// ---- Handlers of display properties ----

int handle_display_prop (struct display_iterator *it);
int handle_invisible_prop (struct display_iterator *it);
