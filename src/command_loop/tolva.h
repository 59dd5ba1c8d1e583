// Start-up, command-line options, shut-down and exit.
#pragma once

#include <cstdint>
#include <ctime>

#include "command_loop/keyboard.h"
#include "lisp_objects/lisp.h"
#include "lisp_objects/startup_state.h"

// Build the Lisp world from scratch (a bare run): one-time initialisers,
// every registration function, then the per-run initialisers.
void init_bare_world (void);
// Take the Lisp world from the dump FILE instead, then run the per-run
// initialisers; the loader's result code.
int init_loaded_world (const char *file);
int tolva_main (int argc, char **argv);

// Set by the first fatal signal, so that a second one does not start the
// shut-down again.
extern volatile bool fatal_error_in_progress;

// ---- Services ----

// The controlling terminal's device name: "/dev/tty" unless "-t" named
// another.
extern char *dev_tty;

// The system's text for the error number ERRNUM.
const char *tolva_strerror (int errnum);

// The text of a result code of the dump loader.
const char *dump_error_to_string (int result);

// ---- Leaving ----

// Leave the terminal, subprocesses and files in order: SIG is the signal
// that ends the run or 0; STUFF a string to leave as terminal input, or nil.
void shut_down_tolva (int sig, lisp_value stuff);
// End the run because of the fatal signal SIG, through the orderly exit
// for the termination signals.
[[noreturn]] void terminate_due_to_signal (int sig, int backtrace_limit);
