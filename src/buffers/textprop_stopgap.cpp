// Stand-ins for the overlay lookups (see textprop_stopgap.h).

#include "buffers/textprop_stopgap.h"

// Answers overlay queries with constants or the accessible region's bounds; only the presence test
// examines a buffer passed to it.
lisp_value
overlay_char_property (buffer *, ptrdiff_t, lisp_value, lisp_value *overlay)
{
  *overlay = Qnil;
  return Qnil;
}

ptrdiff_t
next_overlay_change (ptrdiff_t)
{
  // The end of the accessible text stands for no further change, whatever the position given.
  return ZV ();
}

ptrdiff_t
previous_overlay_change (ptrdiff_t)
{
  return BEGV ();
}

bool
buffer_has_overlays_p (const buffer *b)
{
  return b->overlays != nullptr;
}

bool
overlay_invisible_sticks (lisp_value, int)
{
  return false;
}
