// Leaving the run: the orderly shut-down and the end by a fatal signal,
// which the operating-system layer's signal handlers call.
#pragma once

#include "lisp_objects/lisp.h"

// Set by the first fatal signal, so that a second one does not start the
// shut-down again.
extern volatile bool fatal_error_in_progress;

// Leave the terminal, subprocesses and files in order: SIG is the signal
// that ends the run or 0; STUFF a string to leave as terminal input, or nil.
void shut_down_tolva (int sig, lisp_value stuff);
// End the run because of the fatal signal SIG, through the orderly exit
// for the termination signals.
[[noreturn]] void terminate_due_to_signal (int sig, int backtrace_limit);
