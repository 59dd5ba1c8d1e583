// STOPGAP: the two slots of the redisplay interface that frame parameters
// reach, and the font services their handlers call, before
// redisplay and fonts exist.  See src/stopgaps.txt.
#pragma once

#include "frames_windows/window.h"

// A frame-parameter handler: (frame, new value, old value).
using frame_parm_handler = void (*) (struct frame *f, lisp_value new_value, lisp_value old_value);

// The redisplay engine's table of a graphical back end, cut down to what
// frames use; the engine's full table replaces this record.
struct redisplay_interface
{
  // Index-parallel to frame_parms; a null entry only stores the value.
  frame_parm_handler *frame_parm_handlers;
  // Choose F's font again from PARAMS (an alist that may hold `font').
  void (*default_font_parameter) (struct frame *f, lisp_value params);
};

// Font services.
lisp_value font_open_by_name (struct frame *f, lisp_value name);
bool font_match_p (lisp_value pattern, lisp_value font);
lisp_value font_update_drivers (struct frame *f, lisp_value new_drivers);
