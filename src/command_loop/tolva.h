// Start-up, command-line options, shut-down and exit.
#pragma once

#include <cstdint>
#include <ctime>

#include "lisp_objects/lisp.h"

// Build the Lisp world from scratch (a bare run): one-time initialisers,
// every registration function, then the per-run initialisers.
void init_bare_world (void);
// Take the Lisp world from the dump FILE instead, then run the per-run
// initialisers; the loader's result code.
int init_loaded_world (const char *file);
int tolva_main (int argc, char **argv);

// ---- Start-up state ----

// Bits of gflags.
enum : unsigned char
{
  GFLAG_WILL_DUMP = 1,        // this run will write a dump
  GFLAG_WILL_BOOTSTRAP = 2,   // this run bootstraps
  GFLAG_PORTABLE_DUMP = 4,    // the dump is written by the portable writer
  GFLAG_DUMPED = 8,           // this process started from a dump
};
extern unsigned char gflags;

// Site-lisp directories stay off the load path.
extern bool no_site_lisp;
extern bool build_details;
extern bool running_asynch_code;
extern bool inhibit_window_system;
// The regular-expression matcher's stack allowance.
extern ptrdiff_t tolva_re_safe_alloca;
// The argument vector after sorting, and the count of its elements; what a
// restart re-executes.
// The directory start-up began in, or null when it is unknown.
const char *tolva_startup_directory (void);

extern char **initial_argv;
extern int initial_argc;
// Set by the first fatal signal, so that a second one does not start the
// shut-down again.
extern volatile bool fatal_error_in_progress;

// The build's fingerprint, which a dump file must carry.
extern unsigned char fingerprint[32];

// ---- Services ----

// The directories of the environment variable VARIABLE (or of DEFAULT when
// VARIABLE is null or unset), split at colons; an empty element becomes
// nil when EMPTY, else ".".
lisp_value decode_env_path (const char *variable, const char *defalt, bool empty);

// The system's text for the error number ERRNUM.
const char *tolva_strerror (int errnum);
// Numbers are read and printed with a full stop whatever the locale.
void fixup_locale (void);
void synchronize_system_time_locale (void);
void synchronize_system_messages_locale (void);

// The text of a result code of the dump loader.
const char *dump_error_to_string (int result);

// ---- Leaving ----

// Leave the terminal, subprocesses and files in order: SIG is the signal
// that ends the run or 0; STUFF a string to leave as terminal input, or nil.
void shut_down_tolva (int sig, lisp_value stuff);
// End the run because of the fatal signal SIG, through the orderly exit
// for the termination signals.
[[noreturn]] void terminate_due_to_signal (int sig, int backtrace_limit);

// ---- The command loop (keyboard.cpp) ----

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
