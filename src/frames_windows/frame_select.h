// Frames: selection, focus, the frame lists, deletion, visibility and the
// mouse position.
#pragma once

#include "frames_windows/window.h"

// The last selected frame that is not minibuffer-only (nil when none).
extern lisp_value last_nonminibuf_frame;

// ---- Selection (frame_select.cpp) ----

// Select FRAME (or the frame of a switch-frame event) and return it; nil
// for a deleted or tooltip frame.  TRACK: the request comes from the user
// or Lisp.  DELETING: the old selected frame is about to be deleted.
lisp_value do_switch_frame (lisp_value frame, bool track, bool deleting, lisp_value norecord);
// Select FRAME, when live, recording nothing (an unwind action).
void select_frame_norecord (lisp_value frame);
// Whether ANCESTOR is in the chain of DESCENDANT's parent frames
// (DESCENDANT itself excluded).
bool frame_ancestor_p (struct frame *ancestor, struct frame *descendant);
// CANDIDATE when `next-frame' from FRAME under FRAME_FILTER may give it,
// else nil.
lisp_value candidate_frame (lisp_value candidate, lisp_value frame, lisp_value frame_filter);

// ---- Deletion and visibility (frame_delete.cpp) ----

// Delete FRAME (nil: the selected frame); FORCE nil, another value, or
// `notlisp'.  Always nil.
lisp_value delete_frame (lisp_value frame, lisp_value force);
// Whether some frame other than F remains usable once F is gone (or, with
// INVISIBLE, once F is made invisible).
bool other_frames (struct frame *f, bool invisible, bool force);
// Record the time as the display time of every buffer shown in WINDOW,
// its following siblings and their subwindows.
void make_frame_visible_1 (lisp_value window);

// The parts of a frame's internal border, for resizing child frames.
enum internal_border_part : int
{
  INTERNAL_BORDER_NONE = 0,
  INTERNAL_BORDER_LEFT_EDGE = 1,
  INTERNAL_BORDER_TOP_LEFT_CORNER = 2,
  INTERNAL_BORDER_TOP_EDGE = 3,
  INTERNAL_BORDER_TOP_RIGHT_CORNER = 4,
  INTERNAL_BORDER_RIGHT_EDGE = 5,
  INTERNAL_BORDER_BOTTOM_RIGHT_CORNER = 6,
  INTERNAL_BORDER_BOTTOM_EDGE = 7,
  INTERNAL_BORDER_BOTTOM_LEFT_CORNER = 8,
};
// The part of F's internal border at frame pixel X, Y.
internal_border_part frame_internal_border_part (struct frame *f, int x, int y);
// The frame pixel at the middle of character cell X, Y of F, a
// window-system frame, clamped to the frame.
void mouse_cell_pixel (struct frame *f, int x, int y, int *px, int *py);
// (FRAME X . Y) for the mouse, in cells; passed through
// `mouse-position-function' when RUN_HOOK_FUNCTION.
lisp_value mouse_position (bool run_hook_function);
