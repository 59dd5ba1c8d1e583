// STOPGAP: see display_iter_stopgap.h.

#include "display_layout/display_iter_stopgap.h"

#include "display_layout/display_iter.h"

int
face_at_buffer_position (struct window *, ptrdiff_t pos, ptrdiff_t *endptr, ptrdiff_t limit,
                         bool, int base_face_id, int)
{
  *endptr = limit > pos ? limit : pos;
  return base_face_id >= 0 ? base_face_id : DEFAULT_FACE_ID;
}

int
face_at_string_position (struct window *, lisp_value string, ptrdiff_t, ptrdiff_t,
                         ptrdiff_t *endptr, int base_face_id, bool, int)
{
  *endptr = SCHARS (string);
  return base_face_id;
}

int
merge_faces (struct window *, lisp_value, int, int base_face_id)
{
  return base_face_id;
}

int
lookup_basic_face (struct window *, struct frame *, int face_id)
{
  return face_id;
}

bool
stopgap_face_exists (struct frame *, int face_id)
{
  return face_id >= 0;
}

bool
stopgap_face_has_box (struct frame *, int)
{
  return false;
}

int
handle_display_prop (struct display_iterator *)
{
  return HANDLED_NORMALLY;
}

int
handle_invisible_prop (struct display_iterator *)
{
  return HANDLED_NORMALLY;
}
