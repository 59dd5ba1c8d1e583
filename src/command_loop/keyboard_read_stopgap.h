// STOPGAP: reading one event, until the event queue, keyboard macros,
// input methods, timers and echoing exist.  Events come from the Lisp
// list `unread-command-events' and then from standard input, one byte
// each, undecoded.
#pragma once

#include <ctime>

#include "lisp_objects/lisp.h"

// Count of events returned by read_char.
extern intmax_t num_input_events;

// The next input event: the first element of `unread-command-events'
// (unwrapping (t . E) and (no-record . E)), else one byte of standard
// input.  With DEADLINE (an absolute time), nil when it passes first.  At
// the end of standard input the run ends with status 1.  READ_MODE, MAP,
// EARLIER_EVENT and USED_MOUSE_MENU matter only to the full reader.
lisp_value read_char (int read_mode, lisp_value map, lisp_value earlier_event,
                      bool *used_mouse_menu, const struct timespec *deadline);

// Stop echoing the current key sequence; nothing is echoed yet.
void cancel_echoing (void);
