// The input event record: every kind of input that reaches the command
// loop from outside Lisp is first written into one of these and queued in
// the event ring (keyboard_ring.h), which turns it into a Lisp event when
// it is read (keyboard_events.h).
#pragma once

#include <cstdint>

#include "lisp_objects/lisp.h"

// What an input_event holds; the comments say which fields each kind uses.
enum event_kind : uint16_t
{
  IEV_NONE = 0,                 // an empty or discarded slot
  IEV_ASCII_KEY = 1,            // low 8 bits of code, modifiers, frame_or_window
  IEV_MULTIBYTE_KEY = 2,        // code and modifiers; or arg, a string or (INDEX . STRING)
  IEV_NON_ASCII_KEY = 3,        // code (a function-key code), modifiers
  // 4 is not used.
  IEV_MOUSE_CLICK = 5,          // code (button), modifiers, x, y, timestamp, frame_or_window, arg
  IEV_WHEEL = 6,                // modifiers, x, y, timestamp, frame_or_window, arg
  IEV_HORIZ_WHEEL = 7,
  IEV_VSCROLL_BAR_CLICK = 8,    // part, x, y (portion and whole), timestamp, frame_or_window
  IEV_HSCROLL_BAR_CLICK = 9,
  IEV_SELECTION_REQUEST = 10,   // never produced here
  IEV_SELECTION_CLEAR = 11,     // never produced here
  IEV_DELETE_FRAME = 12,        // frame_or_window
  IEV_MENU_BAR = 13,            // frame_or_window, arg (one piece of a menu selection)
  IEV_ICONIFY_FRAME = 14,
  IEV_MAKE_FRAME_VISIBLE = 15,
  IEV_MENU_BAR_ACTIVATE = 16,   // handled by the reader; never reaches Lisp
  IEV_DRAG_N_DROP = 17,         // frame_or_window, x, y, modifiers, arg
  IEV_USER_SIGNAL = 18,         // code (the signal number)
  IEV_HELP = 19,                // frame_or_window, x (window), y (help), arg (object), timestamp (pos)
  IEV_TAB_BAR = 20,             // frame_or_window, arg, modifiers
  IEV_TOOL_BAR = 21,
  IEV_FOCUS_IN = 22,            // frame_or_window
  IEV_FOCUS_OUT = 23,
  IEV_MOVE_FRAME = 24,
  IEV_SELECT_WINDOW = 25,
  IEV_SAVE_SESSION = 26,        // arg
  IEV_THREAD = 27,              // arg
  IEV_CONFIG_CHANGED = 28,      // frame_or_window, arg
  IEV_NS_WORKING_TEXT = 29,     // code: put or remove an input method's working text
  IEV_NS_NONKEY = 30,           // code, modifiers: application commands as key codes
  IEV_FILE_NOTIFY = 31,         // arg
  IEV_PREEDIT_TEXT = 32,        // arg
  IEV_TOUCH_END = 33,           // frame_or_window, x, y, timestamp
  IEV_TOUCHSCREEN_UPDATE = 34,  // frame_or_window, arg (touch points), timestamp
  IEV_TOUCHSCREEN_BEGIN = 35,   // frame_or_window, x, y, timestamp, arg (touch id)
  IEV_TOUCHSCREEN_END = 36,     // as 35, and modifiers (non-zero: cancelled)
  IEV_PINCH = 37,               // frame_or_window, x, y, timestamp, modifiers, arg
  IEV_MONITORS_CHANGED = 38,    // arg; handled by the reader; never reaches Lisp
};

// One input event, filled in place by its producer and copied by value
// into the ring.
struct input_event
{
  event_kind kind;
  uint16_t part;                // scroll-bar part index; kept when a slot is cleared
  uint32_t code;                // character, key code, button, signal number or sub-kind
  uint32_t modifiers;           // event_modifier bits (keyboard_modifiers.h)
  lisp_value x, y;
  uint64_t timestamp;           // the producer's time; for help events the position
  lisp_value frame_or_window;
  lisp_value arg;
  lisp_value device;            // the input device's name; t for the default one
};
// Storing an event copies this much and allocates nothing.
static_assert (sizeof (input_event) == 64);

// Make EVENT an empty record of the default device: producers start from
// this, then fill the fields their kind uses.
inline void
init_input_event (input_event *event)
{
  *event = input_event {};
  event->kind = IEV_NONE;
  event->x = event->y = event->frame_or_window = event->arg = Qnil;
  event->device = Qt;
}
