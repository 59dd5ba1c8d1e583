// The command loop's services (keyboard.cpp) that code outside it calls.
#pragma once

#include <cstdint>
#include <ctime>

#include "lisp_objects/lisp.h"

extern bool pending_signals;
void process_pending_signals (void);
// The next byte of standard input, or -1 at its end; with DEADLINE (an
// absolute time, or null for none), -2 when that time passes first; with
// STOP_FOR_EVENTS, -3 when processing a signal put events on
// `unread-command-events'.
int read_input_byte (const struct timespec *deadline, bool stop_for_events = false);
// Run the functions of HOOK, each under a handler that reports an error
// and removes the failing function from the hook.
void safe_run_hooks (lisp_value hook);
void safe_run_hooks_2 (lisp_value hook, lisp_value arg1, lisp_value arg2);
void safe_run_hooks_maybe_narrowed (lisp_value hook);
// Report DATA, an error caught outside the command loop, through
// command-error-function; CONTEXT may be null.
void cmd_error_internal (lisp_value data, const char *context);
[[noreturn]] void user_error (const char *msg);
extern intmax_t command_loop_level;
// Set the keyboard state of a new run: no keys recorded, no input
// pending, the initial keyboard reset and current.
void init_keyboard (void);
