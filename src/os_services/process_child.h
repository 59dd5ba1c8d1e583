// Children this process no longer waits for: the SIGCHLD handler that
// reaps them, the self-pipe through which it wakes a wait in progress, and
// the open-files limit handed back to every new child.
#pragma once

#include <sys/types.h>

#include "lisp_objects/lisp.h"

// Install the SIGCHLD handler and lower the open-files limit to what the
// per-descriptor tables hold; at every start, after init_signals.  SOCKFD
// is a listening socket inherited from whoever started us, or -1.
void init_process_tolva (int sockfd);

// With SIGCHLD and SIGINT blocked, install the SIGCHLD handler, keeping
// the one installed before it to call after its own work.
void catch_child_signal (void);

// Make the child-exit self-pipe, once; before the first child starts.
// Signals "Creating pipe for child signal" when it cannot be made.
void child_signal_init (void);
// The read end of the child-exit self-pipe, -1 before child_signal_init.
extern int child_signal_read_fd;

// Note that PID, a child killed or left running, is to be reaped by the
// handler; FILE (a string or nil) names a file to delete once it is.  A
// child that has ended already is reaped here, so the record may follow
// the start of PID; a kill comes after it.
void record_deleted_pid (pid_t pid, lisp_value file);
// Whether PID is still waiting to be reaped by the handler.
bool deleted_pid_pending_p (pid_t pid);

// ---- Children of asynchronous processes ----

// Watch child PID for changes of state: its slot, or -1 when the table is
// full.  The handler collects its wait statuses from then on.
int register_live_child (pid_t pid);
// Stop watching the child of SLOT.
void forget_live_child (int slot);
// A slot whose child changed state since the last call, with its latest
// wait status in *STATUS and *ENDED true when it exited or was killed;
// -1 when none changed.
int take_live_child_status (int *status, bool *ended);

// Ask without blocking whether child PID changed state, retrying after
// EINTR; with STATUS, its wait status.  OPTIONS adds to WNOHANG.  The
// pid reported, 0 when nothing changed, -1 on error.
pid_t child_status_changed (pid_t pid, int *status, int options);

// Wait for child PID, storing its wait status in STATUS (when not null);
// with INTERRUPTIBLE, a quit ends the wait by signalling.  False when
// waitpid fails other than by an interruption.
bool wait_for_termination (pid_t pid, int *status, bool interruptible);

// In a new child before it executes: put back the open-files soft limit
// that start-up lowered, or use_all_nofile_limit changed.
// Async-signal-safe.
void restore_nofile_limit (void);
// Raise (or lower) the open-files soft limit to the descriptors the waits
// handle, FD_SETSIZE_LIMIT, as far as the hard limit allows (the GUI
// does when its display opens).
void use_all_nofile_limit (void);

// Descriptors stay below this: tables indexed by descriptor have this
// many entries, and start-up lowers a larger open-files limit to it.
constexpr int FD_SETSIZE_LIMIT = 10000;
