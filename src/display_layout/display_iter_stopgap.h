// STOPGAP: the services of compositions that the display iterator calls
// before they exist: nothing composes, so there is never a composition
// stop.  The `display' and `invisible' handlers wait for display
// properties.  See src/stopgaps.txt.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

struct window;
struct frame;
struct display_iterator;

// ---- Compositions ----

// Where the next composition may start at or after CHARPOS, before ENDPOS;
// stored in the iterator's composition state.
void composition_compute_stop_pos (struct display_iterator *it, ptrdiff_t charpos,
                                   ptrdiff_t bytepos, ptrdiff_t endpos, lisp_value string);
// Set up a composition at CHARPOS; false when none is made there.
bool composition_reseat_it (struct display_iterator *it, ptrdiff_t charpos, ptrdiff_t bytepos,
                            ptrdiff_t endpos, struct window *w, int level, int face_id,
                            lisp_value string);
// The static composition covering POS of OBJECT: its range and property.
bool find_composition (ptrdiff_t pos, ptrdiff_t limit, ptrdiff_t *start, ptrdiff_t *end,
                       lisp_value *prop, lisp_value object);

// ---- Handlers of display properties ----

int handle_display_prop (struct display_iterator *it);
int handle_invisible_prop (struct display_iterator *it);
