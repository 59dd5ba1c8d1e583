// Nanosecond time values: the real-time clock, conversion from doubles,
// saturating sums and differences, and sleeping.
#pragma once

#include <cstdint>
#include <ctime>

// Largest and smallest representable times; saturating arithmetic stops here.
constexpr time_t TYPE_MAXIMUM_TIME_T = INT64_MAX;
constexpr time_t TYPE_MINIMUM_TIME_T = INT64_MIN;
constexpr long TIMESPEC_HZ = 1000000000;

inline struct timespec
make_timespec (time_t s, long ns)
{
  struct timespec r;
  r.tv_sec = s;
  r.tv_nsec = ns;
  return r;
}

// Negative, zero or positive as A is before, at or after B.
inline int
timespec_cmp (struct timespec a, struct timespec b)
{
  return (a.tv_sec < b.tv_sec ? -1 : a.tv_sec > b.tv_sec ? 1
          : (a.tv_nsec > b.tv_nsec) - (a.tv_nsec < b.tv_nsec));
}

void gettime (struct timespec *ts);
struct timespec current_timespec (void);
struct timespec dtotimespec (double sec);
struct timespec timespec_add (struct timespec a, struct timespec b);
struct timespec timespec_sub (struct timespec a, struct timespec b);
int rpl_nanosleep (struct timespec const *requested, struct timespec *remaining);
