// STOPGAP: see bidi_stopgap.h.

#include "display_layout/bidi_stopgap.h"

#include "buffers/buffer.h"
#include "display_layout/bidi.h"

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

void
syms_of_bidi_stopgap (void)
{
  DEFVAR_BOOL ("redisplay--inhibit-bidi", redisplay__inhibit_bidi,
               doc: /* Non-nil means do not reorder bidirectional text for display.  */);
  redisplay__inhibit_bidi = true;
  DEFVAR_BOOL ("bidi-inhibit-bpa", bidi_inhibit_bpa,
               doc: /* Non-nil means do not pair brackets when reordering bidirectional text.  */);
  bidi_inhibit_bpa = false;
  DEFVAR_BOOL ("inhibit-bidi-mirroring", inhibit_bidi_mirroring,
               doc: /* Non-nil means do not mirror characters in right-to-left text.  */);
  inhibit_bidi_mirroring = false;
}
