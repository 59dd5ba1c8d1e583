// The command loop's services (keyboard.cpp) that code outside it calls.
#pragma once

#include <cstdint>
#include <ctime>

#include "lisp_objects/lisp.h"

extern bool pending_signals;
void process_pending_signals (void);
// The next byte typed on the keyboard that standard input is, taken from
// the event ring before any other event; -1 at its end; with DEADLINE (an
// absolute time, or null for none), -2 when that time passes first.
int read_input_byte (const struct timespec *deadline);
// The keyboard on standard input has reached its end.
bool keyboard_at_eof_p (void);

// ---- Input blocking and signals (keyboard_input.cpp) ----

// Depth of input blocking; while above 0, input is not read and signal
// work waits.
extern int interrupt_input_blocked;
inline void
block_input (void)
{
  interrupt_input_blocked++;
}
// Leave one level of blocking; at 0, do the work that signals left.
void unblock_input (void);
void unblock_input_to (int level);
void totally_unblock_input (void);
// Read whatever input is available into the event ring; the number of
// units read, or -1 when nothing could be read.
int gobble_input (void);
// Register the user signal SIG, which arrives as the event NAME.
void add_user_signal (int sig, const char *name);
// The registered name of the user signal SIG, or null.
const char *find_user_signal_name (int sig);
// Raise a quit request; the third in a row overrides `inhibit-quit'.
void handle_interrupt (bool in_signal_handler);
// How many interrupts came in a row while `quit-flag' stayed set.
extern int force_quit_count;
// A wait for input starts (with its time-out at TIME_TO_CLEAR, which a
// signal zeroes to end the wait) or ends.  A quit already requested
// leaves read_char's wait at once.
void set_waiting_for_input (struct timespec *time_to_clear);
void clear_waiting_for_input (void);
// Restore the current thread's waiting flag (an unwind action).
void set_waiting_for_input_flag (int value);
extern struct timespec *input_available_clear_time;
// Queue the event of `thread-signal' aimed at the main thread, and of a
// file watch; either wakes the main thread's wait.
void store_thread_event (lisp_value arg);
void store_file_notify_event (lisp_value arg);
// File events wait for room in the ring.
bool file_notify_backlog_p (void);
// Whether a wait for keyboard input should end: events to read, a quit
// request, or the keyboard's end.
bool keyboard_input_waiting_p (void);

// Run the pending calls and every due Lisp timer (keyboard_timer.cpp);
// the delay until the next timer is due, or an invalid time (negative
// nanoseconds) when none is pending.  Never zero.
struct timespec timer_check (void);

// ---- The event reader (keyboard_read.cpp) ----

// Leave the wait of read_char after a quit; never returns.
[[noreturn]] void quit_throw_to_read_char (void);
// read_char waits, so that quit_throw_to_read_char has where to go.
bool read_char_quit_target_p (void);
// Remember that auto-saving happened now.
void record_auto_save (void);
// Run the functions of HOOK, each under a handler that reports an error
// and removes the failing function from the hook.
void safe_run_hooks (lisp_value hook);
void safe_run_hooks_2 (lisp_value hook, lisp_value arg1, lisp_value arg2);
void safe_run_hooks_maybe_narrowed (lisp_value hook);
// Report DATA, an error caught outside the command loop, through
// command-error-function; CONTEXT may be null.
void cmd_error_internal (lisp_value data, const char *context);
[[noreturn]] void user_error (const char *msg);
// Run the command loop, reporting the errors of HANDLERS and going on
// after them, until it returns (a keyboard macro ran out of keys).
lisp_value command_loop_2 (lisp_value handlers);
extern intmax_t command_loop_level;
// One level of the command loop, without the level count and the
// keyboard lock of `recursive-edit': a minibuffer read enters here.
lisp_value recursive_edit_1 (void);
// Set the keyboard state of a new run: no keys recorded, no input
// pending, the initial keyboard reset and current.
void init_keyboard (void);
// Bind the low-level events in `special-event-map' (a bare run, after
// every registration).
void keys_of_keyboard (void);
// The per-run set-up of signals and of the keyboard on standard input.
void init_keyboard_input (void);
