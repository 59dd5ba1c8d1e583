// The event ring: one process-wide queue of input_event records between
// the producers of input and the reader.  Storing is where the quit
// character becomes a quit request, where a nearly full ring puts keyboard
// input on hold, and where `throw-on-input' is honoured.
#pragma once

#include <ctime>

#include "command_loop/input_event.h"
#include "lisp_objects/lisp.h"

// Slots of the ring.  One stays free, so at most 4095 events are queued.
constexpr int KBD_BUFFER_SIZE = 4096;
// More than this many queued events put keyboard input on hold; the
// reader releases the hold when fewer than KBD_BUFFER_RELEASE remain.
constexpr int KBD_BUFFER_HOLD = KBD_BUFFER_SIZE / 2;
constexpr int KBD_BUFFER_RELEASE = KBD_BUFFER_SIZE / 4;

// Input is known to be waiting.
extern bool input_pending;
// The value of input_pending when read_char last returned or redisplayed.
extern bool input_was_pending;
// The character that requests a quit (C-g).
extern int quit_char;
// The frame of the last event read (nil when there was none, or the
// event had no frame).
extern lisp_value internal_last_event_frame;
// The values of `last-event-device' for events of the default device:
// "Virtual core keyboard" and "Virtual core pointer".
extern lisp_value virtual_core_keyboard_name;
extern lisp_value virtual_core_pointer_name;

// Queue a copy of EVENT (whose kind is not IEV_NONE).
void kbd_buffer_store_event (input_event *event);
// The same, for one event of a batch of terminal input: when HOLD_QUIT is
// not null (it points to a record of kind IEV_NONE on entry), a quit
// keystroke is copied there instead of acting at once, and every later
// event of the batch is dropped.
void kbd_buffer_store_buffered_event (input_event *event, input_event *hold_quit);

// Queue a help-echo request: HELP to show for OBJECT at POS in WINDOW (or
// FRAME when WINDOW is not a window).
void gen_help_event (lisp_value help, lisp_value frame, lisp_value window, lisp_value object,
                     ptrdiff_t pos);
// Queue a help-echo request with only a frame and the help.
void kbd_buffer_store_help_event (lisp_value frame, lisp_value help);

// Clear every queued click, wheel and scroll-bar event; the pointers stay.
void discard_mouse_events (void);
// Skip cleared slots at the fetch end; true when an event then waits.
bool kbd_buffer_events_waiting (void);
// The first queued event, from the fetch end, for which COUNTS (EVENT,
// FLAGS) is true, or null.  Cleared slots are offered too.
const input_event *kbd_buffer_find_event (bool (*counts) (const input_event *, int), int flags);
// The event queued last, or null when none is queued.
const input_event *kbd_buffer_last_event (void);
// Hand every queued event to TAKE, oldest first, and empty the ring.
void kbd_buffer_consume_all (void (*take) (const input_event *));
// The symbol that names the kind KIND in `while-no-input-ignore-events',
// or nil when the kind has none.
lisp_value ignore_event_symbol (event_kind kind);
// Take the first byte that the keyboard on standard input queued, before
// any other event; -1 when there is none.
int kbd_buffer_take_keyboard_byte (void);
// The number of slots between the fetch and the store pointers.
int kbd_buffer_queued (void);

// The next event, as a Lisp object: the first of `unread-command-events',
// else the converted record at the fetch end of the ring, waiting for one
// (timers run meanwhile); nil when the record yields no event or when
// END_TIME (an absolute time, or null) passes first; -1 at the end of the
// keyboard's input.  A quit request while waiting leaves through
// read_char's quit exit.  USED_MOUSE_MENU, when not null, is set when the
// event came from a menu, tool bar or tab bar.
lisp_value kbd_buffer_get_event (bool *used_mouse_menu, const struct timespec *end_time);
