// STOPGAP: the slots of the redisplay interface that frame parameters and
// layout reach, before redisplay exists.  See src/stopgaps.txt.
#pragma once

#include "frames_windows/window.h"

// A frame-parameter handler: (frame, new value, old value).
using frame_parm_handler = void (*) (struct frame *f, lisp_value new_value, lisp_value old_value);

struct display_iterator;

// The redisplay engine's table of a graphical back end, cut down to what
// frames use; the engine's full table replaces this record.
struct redisplay_interface
{
  // Index-parallel to frame_parms; a null entry only stores the value.
  frame_parm_handler *frame_parm_handlers;
  // Choose F's font again from PARAMS (an alist that may hold `font').
  void (*default_font_parameter) (struct frame *f, lisp_value params);
  // Measure and append the display iterator's current element in pixels;
  // text terminals, which have no interface, lay out in cells.
  void (*produce_glyphs) (display_iterator *it);
};
