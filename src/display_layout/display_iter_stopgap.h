// STOPGAP: the services of realized faces and of compositions that the
// display iterator calls before those subsystems exist: every position has
// the default face, no face has a box, and nothing composes, so there is
// never a composition stop.  The `display' and `invisible' handlers wait
// for display properties.  See src/stopgaps.txt.
#pragma once

#include <cstddef>

#include "faces_fonts/face.h"
#include "lisp_objects/lisp.h"

struct window;
struct frame;
struct display_iterator;


// ---- Faces ----

// The face of the buffer text at POS in W, merged over BASE_FACE_ID;
// *ENDPTR receives where it may change next (not beyond LIMIT).
int face_at_buffer_position (struct window *w, ptrdiff_t pos, ptrdiff_t *endptr, ptrdiff_t limit,
                             bool mouse, int base_face_id, int attr_filter);
// The face of STRING at POS (BUFPOS: where the string is shown, or 0).
int face_at_string_position (struct window *w, lisp_value string, ptrdiff_t pos, ptrdiff_t bufpos,
                             ptrdiff_t *endptr, int base_face_id, bool mouse, int attr_filter);
// FACE_NAME (a face symbol, or t with FACE_ID a Lisp face id) merged over
// BASE_FACE_ID.
int merge_faces (struct window *w, lisp_value face_name, int face_id, int base_face_id);
// FACE_ID through `face-remapping-alist'.
int lookup_basic_face (struct window *w, struct frame *f, int face_id);
// Whether face FACE_ID is realized on F, and whether it draws a box.
bool stopgap_face_exists (struct frame *f, int face_id);
bool stopgap_face_has_box (struct frame *f, int face_id);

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
