// STOPGAP: see frame_parms_stopgap.h.

#include "frames_windows/frame_parms_stopgap.h"

// No font driver exists yet: no name opens a font.
lisp_value
font_open_by_name (struct frame *, lisp_value)
{
  return Qnil;
}

bool
font_match_p (lisp_value, lisp_value)
{
  return false;
}

// Every driver asked for counts as activated; t (all) names none.
lisp_value
font_update_drivers (struct frame *, lisp_value new_drivers)
{
  return CONSP (new_drivers) ? Fcopy_sequence (new_drivers) : Qnil;
}

