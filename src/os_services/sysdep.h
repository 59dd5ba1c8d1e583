// Process-wide services of the operating-system layer: signal handling,
// the standard descriptors, error printing on fatal paths, native
// backtraces, the random-number source, the host name and the table of
// system processes.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lisp_objects/lisp.h"
#include "portability/unique_fd.h"

// ---- Signals ----

// A termination signal (SIGHUP, SIGINT or SIGTERM) that arrived and waits
// for a safe point, or 0.  Acted on by process_pending_signals.
extern volatile sig_atomic_t pending_fatal_signal;
// Set when a write went to a pipe with no reader.
extern volatile sig_atomic_t pending_sigpipe;

// Whether a stack overflow of the main thread was met since the last
// call: the caller, a safe point, signals it as an error.  On an overflow
// the SIGSEGV handler lends the stack a reserve (when
// `attempt-stack-overflow-recovery' is set); a later call, once the stack
// is shallow again, takes it back.
bool take_stack_overflow (void);

// Install the process-wide handlers.  Asynchronous signals are handled on
// the main thread; termination signals are acted on at the next safe
// point; user signals become input events; faults end the run with a
// backtrace.
void init_signals (void);
// Ask from ordinary code (no signal handler) for the orderly exit that
// the termination signal SIG would bring: auto-saves, then the end, at the
// next safe point.  Nothing more when an exit is already pending or under
// way.  Runs no Lisp and throws nothing, so a C library's callback may
// call it.
void request_orderly_exit (int sig);
// Raise SIG in the calling thread with SIG unblocked there; safe in a
// signal handler.
void raise_unblocked (int sig);
// Start the native thread that wakes the main thread's thread wait when a
// termination signal comes; once, before the main thread's first such
// wait.
void start_exit_watch (void);
// Whether SIG's handler is neither the default, ignoring, nor one that
// init_signals installs: a sanitizer's or a fuzzer's, say.
bool foreign_signal_handler_p (int sig);

// Fill ACTION for HANDLER with the mask and flags that every handler of
// ours uses: the timer, child, profiler and window-size signals do not
// nest inside it.
void tolva_sigaction_init (struct sigaction *action, void (*handler) (int));
// Run HANDLER for SIG on the main thread: another thread blocks SIG in
// itself and passes it on.  errno is kept.
void deliver_process_signal (int sig, void (*handler) (int));

// Block SIGCHLD and SIGINT (SIGINT alone) in the calling thread, saving
// the old mask in OLDSET; restore it.
void block_child_signal (sigset_t *oldset);
void unblock_child_signal (const sigset_t *oldset);
void block_interrupt_signal (sigset_t *oldset);
// Block SIGHUP, SIGINT and SIGTERM, saving the old mask in OLDSET.  A wait
// that checks `pending_signals' under this mask and then waits with
// pselect on OLDSET cannot miss a termination signal that comes between.
void block_termination_signals (sigset_t *oldset);
void restore_signal_mask (const sigset_t *oldset);
// Stop the program's whole process group, as the shell's job control
// does; return once the group is continued.
void sys_suspend (void);

// Set while the calling thread blocks the input and window-size signals.
extern bool interrupts_deferred;
// Outside batch mode, block (unrequest) or unblock (request) SIGIO and
// SIGWINCH in the calling thread and set or clear interrupts_deferred.
// A batch run's mask is left alone.
void unrequest_sigio (void);
void request_sigio (void);

// ---- Standard descriptors and fatal-path output ----

// Make sure descriptors 0, 1 and 2 are open, on /dev/null when they were
// closed; then set up the unbuffered error stream.
void init_standard_fds (void);

// Close standard output and standard error at exit; a write error there
// ends the process with status 1 unless it was reported already.
void close_output_streams (void);
// A write error on standard output was signalled as a Lisp error.
extern bool stdout_error_signalled;
// Likewise for standard error, signalled once only: the report of that
// error goes to standard error too.
extern bool stderr_error_signalled;

// "COMMAND: MESSAGE: <text of errno>" on standard error, written without
// allocating; errno is unchanged.
void tolva_perror (const char *message);
// Print the native call stack (at most BACKTRACE_LIMIT frames, 500 at
// most) on standard error after a "Backtrace:" line.  A stack that a
// faulting secondary thread recorded is printed instead of this one.
void tolva_backtrace (int backtrace_limit);
// The description of SIG, or "Unknown signal".
const char *safe_strsignal (int sig);
// Write to standard error, after what stdio holds for it.
void errputc (int c);
void errwrite (const char *buf, ptrdiff_t nbytes);

// ---- Descriptor wrappers beyond sysdep_io.h ----

// Open NAME with the stdio MODE ("r", "w" or "a", then "+" for reading and
// writing; other letters ignored), close-on-exec, permissions 0666 before
// the umask.  Null with errno on failure; another first letter is an
// internal error.
FILE *tolva_fopen (const char *name, const char *mode);
// A stream of MODE on the descriptor FD holds, which the stream then owns;
// null with errno when none can be made, FD closed.
FILE *tolva_fdopen (unique_fd fd, const char *mode);
// A pipe whose ends are both close-on-exec.
int tolva_pipe (int fds[2]);
// write, as tolva_write, processing pending signals after an
// interrupted piece; never quits.
ptrdiff_t tolva_write_sig (int fd, const void *buf, ptrdiff_t nbytes);
// The current directory, newly allocated (the caller frees it), or null
// with errno.  PWD is trusted when it names the same directory.
char *tolva_get_current_dir_name (void);

// ---- Terminals ----

// The window size of the terminal on FD in cells; both 0 when unknown.
void get_tty_size (int fd, int *widthp, int *heightp);
// Whether the driver of FD leaves tabs alone (does not expand them).
bool tabs_safe_p (int fd);
// Set `baud-rate' from FD's output speed (1200 in batch mode).
void init_baud_rate (int fd);
// Apply SETTINGS to FD until the driver reports them back (at most ten
// tries); with FLUSHP pending input is discarded.  0, or -1 on failure.
int tolva_set_tty (int fd, const struct termios *settings, bool flushp);

// ---- Host and processes ----

// Set `system-name' from the host name (nil when build details are left
// out), keeping the old string when it is equal.
void init_system_name (void);

// The ids of every process on the system.
lisp_value list_system_processes (void);
// The attribute alist of the system process PID (a number), or nil.
lisp_value system_process_attributes (lisp_value pid);
