// Native timers driven by SIGALRM.  The signal handler only notes that
// work is pending; the callbacks of due timers run later, at a safe point
// (do_pending_atimers), with SIGALRM and SIGINT blocked.  Distinct from
// Lisp timers, which the command loop runs.
#pragma once

#include <ctime>

enum class atimer_kind : int
{
  absolute = 0,     // due at the time given
  relative = 1,     // due that long after it was started
  continuous = 2,   // as relative, then again every interval
};

struct atimer;
typedef void (*atimer_callback) (atimer *timer);

struct atimer
{
  atimer_kind type;
  struct timespec expiration;   // when it is due
  struct timespec interval;     // the period of a continuous timer, else zero
  atimer_callback callback;
  void *client_data;
  atimer *next;                 // on the active, stopped or free list
};

// Start a timer of kind TYPE for TIME (a time of day or a duration) that
// calls CALLBACK; its record is reused from cancelled ones when it can be.
atimer *start_atimer (atimer_kind type, struct timespec time, atimer_callback callback,
                      void *client_data);
// Take TIMER off the active or the stopped list; nothing when it is on
// neither.
void cancel_atimer (atimer *timer);
// Stop every active timer but TIMER (all when TIMER is null or not
// active); run_all_atimers starts them again.
void stop_other_atimers (atimer *timer);
void run_all_atimers (void);
// Run the callbacks of the timers that are due, and re-arm the alarm.
void do_pending_atimers (void);
// Arm the alarm for the first timer, or cancel a pending alarm.
void turn_on_atimers (bool on);
// Empty the lists and install the SIGALRM handler; once at start-up.
void init_atimer (void);

// The clock timers are measured by: the wall clock, unless a test puts
// its own in place.
extern struct timespec (*atimer_clock) (void);
