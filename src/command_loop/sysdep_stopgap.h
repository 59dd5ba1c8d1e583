// STOPGAP until the operating-system layer (sysdep.cpp and the signal
// handling of subsystem 9) lands: signal handlers, standard descriptors,
// closing the output streams at exit, and `sleep-for'.  Delete with
// sysdep_stopgap.cpp.
#pragma once

#include <csignal>

// A fatal signal (SIGHUP, SIGINT or SIGTERM) that arrived and waits for a
// safe point, or 0.  Acted on by process_pending_signals.
extern volatile sig_atomic_t pending_fatal_signal;
// Set when a write went to a pipe with no reader.
extern volatile sig_atomic_t pending_sigpipe;

// Install the handlers: termination signals are acted on at the next safe
// point, and a broken pipe makes the write fail instead of killing the
// process.
void init_signals (void);

// Make sure descriptors 0, 1 and 2 are open.
void init_standard_fds (void);

// Close standard output and standard error at exit; a write error there
// ends the process with status 1 unless it was reported already.
void close_output_streams (void);
// A write error on standard output was signalled as a Lisp error.
extern bool stdout_error_signalled;
// Likewise for standard error, signalled once only: the report of that
// error goes to standard error too.
extern bool stderr_error_signalled;

// "COMMAND: MESSAGE: <text of errno>" on standard error.
void tolva_perror (const char *message);
