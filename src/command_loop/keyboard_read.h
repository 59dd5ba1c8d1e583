// Reading one input event: read_char and the state it keeps.
#pragma once

#include <cstdint>
#include <ctime>

#include "lisp_objects/lisp.h"

// Count of events returned by read_char, keyboard-macro events included.
extern intmax_t num_input_events;

// The next input event: unread events, the keyboard macro being run, the
// keyboards' side queues, then the event ring, waiting (with timers run
// and the idle clock going) while there is nothing to read.
// READ_MODE >= 0 allows redisplay before waiting; 0 and -2 forbid
// auto-saving.  MAP is the keymap the event will be looked up in, or nil.
// EARLIER_EVENT is the previous event of the key sequence (nil for the
// first; t keeps input methods and decoding out).  USED_MOUSE_MENU, when
// not null, is set when the event came from a menu.  With DEADLINE (an
// absolute time), nil when it passes first; events read then are neither
// echoed nor added to the command keys.  -2 asks the caller to start its
// key sequence again.
lisp_value read_char (int read_mode, lisp_value map, lisp_value earlier_event,
                      bool *used_mouse_menu, const struct timespec *deadline);

// Unwind action of the help-form display: pop the newest saved window
// configuration and restore it unless it is nil.
void read_char_help_form_unwind (void);

// The event is `help-char' or one of `help-event-list'.
bool help_char_p (lisp_value ev);

// The keyboard macro being run has no event left.
bool at_end_of_macro_p (void);
