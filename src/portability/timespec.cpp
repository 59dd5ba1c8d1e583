// Nanosecond time values: the real-time clock, conversion from doubles,
// saturating sums and differences, and sleeping.

#include <cerrno>
#include <cmath>

#include "portability/timespec.h"

static_assert (sizeof (time_t) == 8, "time values are signed 64-bit seconds");

// ---- The clock ----

// Store the real-time clock's current value in *TS.
void
gettime (struct timespec *ts)
{
  clock_gettime (CLOCK_REALTIME, ts);
}

struct timespec
current_timespec (void)
{
  struct timespec ts;
  gettime (&ts);
  return ts;
}

// ---- Conversion from seconds as a double ----

// The timespec nearest SEC, the nanoseconds rounded toward positive
// infinity; values beyond the range (and NaN) saturate.
struct timespec
dtotimespec (double sec)
{
  // 2^63 exactly: the first double above the largest time.
  constexpr double limit = 9223372036854775808.0;
  if (!(-limit < sec))
    return make_timespec (TYPE_MINIMUM_TIME_T, 0);
  if (!(sec < limit))
    return make_timespec (TYPE_MAXIMUM_TIME_T, TIMESPEC_HZ - 1);

  time_t s = time_t (sec);
  double frac = TIMESPEC_HZ * (sec - double (s));
  long ns = long (frac);
  ns += ns < frac;
  s += ns / TIMESPEC_HZ;
  ns %= TIMESPEC_HZ;
  if (ns < 0)
    {
      s--;
      ns += TIMESPEC_HZ;
    }
  return make_timespec (s, ns);
}

// ---- Saturating arithmetic ----

// A + B; an overflow gives the largest or smallest time.
struct timespec
timespec_add (struct timespec a, struct timespec b)
{
  time_t rs;
  long rns = a.tv_nsec + b.tv_nsec;
  time_t carry = rns >= TIMESPEC_HZ;
  if (carry)
    rns -= TIMESPEC_HZ;
  if (__builtin_add_overflow (a.tv_sec, b.tv_sec, &rs)
      || __builtin_add_overflow (rs, carry, &rs))
    return (b.tv_sec < 0
            ? make_timespec (TYPE_MINIMUM_TIME_T, 0)
            : make_timespec (TYPE_MAXIMUM_TIME_T, TIMESPEC_HZ - 1));
  return make_timespec (rs, rns);
}

// A - B; an overflow gives the largest or smallest time.
struct timespec
timespec_sub (struct timespec a, struct timespec b)
{
  time_t rs;
  long rns = a.tv_nsec - b.tv_nsec;
  time_t borrow = rns < 0;
  if (borrow)
    rns += TIMESPEC_HZ;
  if (__builtin_sub_overflow (a.tv_sec, b.tv_sec, &rs)
      || __builtin_sub_overflow (rs, borrow, &rs))
    return (b.tv_sec < 0
            ? make_timespec (TYPE_MAXIMUM_TIME_T, TIMESPEC_HZ - 1)
            : make_timespec (TYPE_MINIMUM_TIME_T, 0));
  return make_timespec (rs, rns);
}

// ---- Sleeping ----

// Sleep for *REQUESTED like nanosleep.  Some kernels reject very long
// requests, so sleep in chunks of 24 days.
int
rpl_nanosleep (struct timespec const *requested, struct timespec *remaining)
{
  if (requested->tv_nsec < 0 || TIMESPEC_HZ <= requested->tv_nsec)
    {
      errno = EINVAL;
      return -1;
    }

  constexpr time_t chunk = 24 * 24 * 60 * 60;   // 2,073,600 seconds
  time_t seconds = requested->tv_sec;
  struct timespec intermediate = *requested;
  while (chunk < seconds)
    {
      intermediate.tv_sec = chunk;
      seconds -= chunk;
      int result = nanosleep (&intermediate, remaining);
      if (result)
        {
          if (remaining)
            remaining->tv_sec += seconds;
          return result;
        }
      intermediate.tv_nsec = 0;
    }
  intermediate.tv_sec = seconds;
  return nanosleep (&intermediate, remaining);
}
