// Pending input, input modes and suspension: whether input waits to be
// read, how terminal input is read, and stopping the program.
#pragma once

#include "lisp_objects/lisp.h"

// Flags of readable_events.
constexpr int READABLE_EVENTS_DO_TIMERS_NOW = 1;
constexpr int READABLE_EVENTS_FILTER_EVENTS = 2;
constexpr int READABLE_EVENTS_IGNORE_SQUEEZABLES = 4;

// Input arrives by SIGIO rather than by polling.
extern bool interrupt_input;

// Whether input waits to be read; FLAGS are the READABLE_EVENTS_ bits.
bool readable_events (int flags);
// The first live frame that says the mouse moved over it; null when none.
struct frame *mouse_moved_frame (void);
// The cached answer, else a fresh check (plain, or ignoring squeezable
// motion and scroll-bar events for redisplay).
bool detect_input_pending (void);
bool detect_input_pending_ignore_squeezables (void);
// A fresh check that runs due timers first.
bool detect_input_pending_run_timers (bool do_display);
// Consume events that never reach Lisp, then check for input.
void swallow_events (bool do_display);
void clear_input_pending (void);
// `unread-command-events' holds an event; or one of the input-method
// unread lists does.
bool requeued_command_events_pending_p (void);
bool requeued_events_pending_p (void);

// Show the help-echo value HELP for OBJECT at POS in WINDOW.
void show_help_echo (lisp_value help, lisp_value window, lisp_value object, lisp_value pos);

// Push STUFF (a string, or nil) and then the keystrokes still queued back
// into the controlling terminal's input; the ring is emptied.
void stuff_buffered_input (lisp_value stuff);
