// Asynchronous subprocesses as the rest of the system sees them: the one
// wait loop every wait goes through, the descriptor registry it watches,
// and the services that buffers, threads and modules ask of processes.
#pragma once

#include <cstdint>

#include "lisp_objects/lisp.h"

// ---- The wait loop ----

// Wait up to TIME_LIMIT seconds and NSECS nanoseconds (both 0: forever;
// either negative: not at all) for output of processes, which goes to
// their filters; READ_KBD 1 also returns on keyboard input, -1 as well
// but leaves quits to the caller; WAIT_FOR_CELL, a cons, ends the wait
// when its car becomes non-nil; WAIT_PROC ends it on that process's
// output or end, and with JUST_WAIT_PROC only its output is read.  The
// largest read count, 0 when reads found nothing, -1 when none was tried.
int wait_reading_process_output (intmax_t time_limit, int nsecs, int read_kbd,
                                 bool do_display, lisp_value wait_for_cell,
                                 lisp_value wait_proc, int just_wait_proc);

// ---- The descriptor registry ----

using fd_callback = void (*) (int fd, void *data);
// Watch FD for reading as keyboard input, calling CALLBACK when ready.
void add_read_fd (int fd, fd_callback callback, void *data);
// Watch FD for reading as keyboard input (the terminal's input).
void add_keyboard_wait_descriptor (int fd);
bool keyboard_bytes_waiting (void);
void delete_keyboard_wait_descriptor (int fd);
// Watch FD for reading, not as keyboard input.
void add_non_keyboard_read_fd (int fd, fd_callback callback, void *data);
void add_write_fd (int fd, fd_callback callback, void *data);
void delete_write_fd (int fd);

// Keyboard input is held while the event queue is long.
void hold_keyboard_input (void);
void unhold_keyboard_input (void);
// Asked for every event read: inline.
extern bool kbd_is_on_hold;
inline bool kbd_on_hold_p (void) { return kbd_is_on_hold; }

// ---- Services for other subsystems ----

// While set, sentinels do not run (at shut-down).
extern bool inhibit_sentinels;

// Delete the connections and pipes of BUFFER (nil: of every buffer) and
// hang up its children.
void kill_buffer_processes (lisp_value buffer);
// BUFFER's multibyteness changed: set up its process's coding again.
void setup_buffer_process_coding (lisp_value buffer);
// THREAD ended: release the processes locked to it.
void update_processes_for_thread_death (lisp_value thread);
// A new descriptor writing into the pipe process PROCESS.
int open_channel_for_module (lisp_value process);
