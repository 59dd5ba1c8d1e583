// The stretch of a window's current glyph matrix that is drawn in its
// `mouse-face' while the pointer is over it: one record per display.
#pragma once

#include "lisp_objects/lisp.h"

struct frame;

struct mouse_highlight
{
  // Row and glyph index in the window's current matrix where the stretch
  // starts, and the text-area x of that glyph; -1 when there is none.
  int start_row, start_col, start_x;
  // Where it ends (the end glyph excluded); -1 when there is none.
  int end_row, end_col, end_x;
  lisp_value window;            // holding the stretch; nil when none
  int face_id;                  // the face the stretch is drawn in
  lisp_value overlay;           // whose `mouse-face' is shown; nil otherwise
  struct frame *mouse_frame;    // where the pointer was last reported
  int mouse_x, mouse_y;         // frame pixels of that report
  bool past_end;                // the range goes on below the window's end
  bool deferred;                // a window of MOUSE_FRAME is being updated
  bool hidden;                  // the pointer is hidden: show nothing
};

// Forget everything HL holds, without drawing.
inline void
reset_mouse_highlight (mouse_highlight *hl)
{
  hl->start_row = hl->start_col = hl->end_row = hl->end_col = -1;
  hl->start_x = hl->end_x = 0;
  hl->window = hl->overlay = Qnil;
  hl->face_id = 0;
  hl->mouse_frame = nullptr;
  hl->mouse_x = hl->mouse_y = 0;
  hl->past_end = hl->deferred = hl->hidden = false;
}
