// Lisp forms of the events that happen at a pixel of a frame: mouse
// clicks and drags, wheel turns, drops, touch ends and pinches.
#pragma once

#include "command_loop/input_event.h"
#include "lisp_objects/lisp.h"

// The Lisp event of EVENT, a mouse click, wheel, drag-and-drop, touch-end
// or pinch record; nil when its frame is dead or a release has no press.
// Click and wheel records get their modifier bits rewritten.
lisp_value make_lispy_place_event (input_event *event);
