// The GUI's wait for descriptors: every wait of the main thread runs the
// GTK loop once the display is open, while a watcher thread waits on the
// descriptors.  What the process wait loop needs of the GUI.
#pragma once

#include <csignal>
#include <ctime>
#include <sys/select.h>

// Wake-up values that stop a run of the loop.
constexpr int WAKEUP_INTERRUPTED = -1;  // input arrived, or a read wants the loop to stop
constexpr int WAKEUP_TIMEOUT = -2;      // the wait's time limit passed
constexpr int WAKEUP_NONE = -8;         // stored while no value waits to be read

// The shared descriptor sets hold this many bits; a wait on more
// descriptors fails with EINVAL rather than write past them.
constexpr int NS_SELECT_MAX_FDS = 1252 * 8;

// The GUI's pselect: the same arguments and results, but on the main
// thread with the display open the GTK loop runs while the descriptor
// watcher waits on the sets.  -1 with errno EINTR when input or a wake-up
// ended the wait.
int ns_select (int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
               const struct timespec *timeout, const sigset_t *sigmask);
// Post wake-up VALUE to the loop; from another thread it travels to the
// main thread first.  From the main thread, one wake-up at a time.
void ns_send_appdefined (int value);
// Wake the main thread from a run of the loop (any thread).
void ns_run_loop_break (void);
// Run the loop until a wake-up stops it; the value stays in
// last_appdefined_event_data.
void ns_run_loop (void);
// Whether the display is open and the loop exists.
bool ns_loop_ready (void);

// Set up the self-pipe, the shared sets and the watcher thread, once.
void ns_init_select (void);

// How many wake-ups are posted and not yet delivered: 0 or 1.
int ns_queued_wakeups (void);
