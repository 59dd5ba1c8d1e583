// Lisp event forms: what an input_event record looks like to Lisp code
// and keymaps, an integer for a character, a symbol for a function key,
// or a list headed by a symbol that names the kind of event.
#pragma once

#include <cstdint>

#include "command_loop/input_event.h"
#include "lisp_objects/lisp.h"

// The event EVENT stands for, or nil when it yields none.  Keystrokes get
// their modifier bits rewritten; a help event is cleared.  Kinds the reader
// handles itself (menu-bar activation, monitor changes, selections) never
// come here.
lisp_value make_lispy_event (input_event *event);

// The time of the last mouse-button press; 0 after a keystroke or a
// function key, so that a press after typing is never a double click.
extern uint64_t button_down_time;

// make_lispy_keystroke for a keystroke with modifiers.
lisp_value make_lispy_chord (input_event *event);

// The character event of the keystroke EVENT (of kind IEV_ASCII_KEY or
// IEV_MULTIBYTE_KEY): what make_lispy_event makes of it, with its control
// bit dropped from EVENT when that became a control code.  Most
// keystrokes carry no modifier: those are answered here.
inline lisp_value
make_lispy_keystroke (input_event *event)
{
  if (event->modifiers != 0)
    return make_lispy_chord (event);
  button_down_time = 0;
  return make_fixnum (event->kind == IEV_ASCII_KEY ? event->code & 0xff : event->code);
}

// The symbol of the function key EVENT (of kind IEV_NON_ASCII_KEY or
// IEV_NS_NONKEY): what make_lispy_event makes of it.
lisp_value make_lispy_function_key (input_event *event);

// (switch-frame FRAME).
lisp_value make_lispy_switch_frame (lisp_value frame);
// The symbol of scroll-bar part PART (`above-handle', `handle', ...); nil
// for an unknown part.
lisp_value scroll_bar_part_symbol (unsigned part);

// A switch-frame event that the reader delivers before the next event,
// or nil.
extern lisp_value unread_switch_frame;

