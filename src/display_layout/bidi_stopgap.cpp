// STOPGAP: see bidi_stopgap.h.

#include "display_layout/bidi_stopgap.h"

#include "buffers/buffer.h"
#include "display_layout/bidi.h"

// Finds no display property in any text: the kind is 0 and the position is the end, char_length
// for a string, ZV for the buffer.
ptrdiff_t
compute_display_string_pos (ptrdiff_t charpos, const bidi_text_source *string, struct window *,
                            bool, int *disp_prop)
{
  *disp_prop = 0;
  if (string && (STRINGP (string->lisp_string) || string->c_string))
    return string->char_length;
  return ZV ();
}

ptrdiff_t
compute_display_string_end (ptrdiff_t, const bidi_text_source *)
{
  return -1;
}
