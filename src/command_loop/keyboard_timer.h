// Lisp timers run from the command loop, the idle clock they are measured
// against, and periodic input polling.
#pragma once

#include <cstdint>
#include <ctime>

#include "command_loop/keyboard.h"
#include "lisp_library/timefns.h"
#include "lisp_objects/lisp.h"

// The count of Lisp timers run so far; callers compare it before and
// after a wait to learn whether a timer ran.
extern uintmax_t timers_run;

// (timer_check is declared in keyboard.h, for the wait loop.)

// The idle clock.  Start: when not idle, idle from now on and call
// `internal-timer-start-idle'.  Stop: not idle.  Resume: idle again since
// the start of the last idle period.
void timer_start_idle (void);
void timer_stop_idle (void);
void timer_resume_idle (void);
// When the editor became idle, or an invalid time.
extern struct timespec timer_idleness_start_time;

// Polling for input while it is not signal-driven: every
// `polling-period' seconds the poll timer asks for input to be read.
void start_polling (void);
void stop_polling (void);
void set_poll_suppress_count (int count);
// For the caller's dynamic extent, poll at most every N seconds.
void bind_polling_period (int n);
extern int poll_suppress_count;
// A new run: not idle, no poll timer (timers do not survive a dump).
void init_keyboard_timer (void);
