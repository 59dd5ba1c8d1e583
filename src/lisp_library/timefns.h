// Lisp time values: decoding every accepted form into an exact number of
// seconds, and the conversions other subsystems use.
#pragma once

#include <sys/time.h>
#include <ctime>

#include "lisp_objects/lisp.h"

// TICKS/HZ seconds, exactly; HZ is a positive integer.
struct lisp_time
{
  lisp_value ticks;
  lisp_value hz;
};

// A timespec whose nanoseconds are -1 did not fit (overflow marker).
inline bool
timespec_valid_p (struct timespec t)
{
  return 0 <= t.tv_nsec;
}
inline struct timespec
invalid_timespec (void)
{
  struct timespec t;
  t.tv_sec = 0;
  t.tv_nsec = -1;
  return t;
}

// The time value, as a timespec; signals when it is invalid or does not fit.
struct timespec lisp_time_argument (lisp_value specified_time);
// The time value as the nearest double.
double float_time (lisp_value specified_time);
// The time value as an exact (TICKS . HZ).
lisp_time lisp_time_struct (lisp_value specified_time);

// A Lisp time value for T, in the form "current-time-list" selects.
lisp_value make_lisp_time (struct timespec t);
// (TICKS . 1000000000) for T.
lisp_value timespec_to_lisp (struct timespec t);
// The timespec of (HI LO US PS), or an invalid one when a part is of the
// wrong type or the value does not fit.
struct timespec list4_to_timespec (lisp_value hi, lisp_value lo, lisp_value us,
                                   lisp_value ps);
// T rounded up to whole microseconds.
struct timeval make_timeval (struct timespec t);

// Negative, zero or positive as A is before, at or after B.
int time_cmp (lisp_value a, lisp_value b);

// Make the zone of TZ's environment value (or the system's default) the
// local rules; run at every start-up.
void init_timefns (void);
