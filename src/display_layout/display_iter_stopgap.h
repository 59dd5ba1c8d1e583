// STOPGAP: the `display' handler of the display iterator waits for
// display properties.  See src/stopgaps.txt.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

struct window;
struct frame;
struct display_iterator;

// ---- Handlers of display properties ----

int handle_display_prop (struct display_iterator *it);
