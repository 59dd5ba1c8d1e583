// Inverses of localtime_r and gmtime_r: find the time value whose broken-down
// form matches given fields, by guessing and correcting.

#include <cerrno>
#include <cstdint>

#include "portability/time_rz.h"

// The previous call's time value less its fields read as UTC: a good first
// guess for the next search.  Guarded by the Lisp global lock, like TZ.
static time_t localtime_offset;
static time_t gmtime_offset;

constexpr int TM_YEAR_BASE = 1900;
constexpr int EPOCH_YEAR = 1970;

// ---- Day counts ----

static inline int64_t
floor_div (int64_t a, int64_t b)
{
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

static inline bool
leapyear (int64_t year)
{
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days in the year before the first of each month, for common and leap
// years; the thirteenth entry is the year's length.
constexpr short mon_yday[2][13] = {
  { 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 },
  { 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 },
};

// Leap days in the years before YEAR (proleptic Gregorian, floor division
// so that years before year 0 count too).
static inline int64_t
leap_days_before (int64_t year)
{
  int64_t y = year - 1;
  return floor_div (y, 4) - floor_div (y, 100) + floor_div (y, 400);
}

// Seconds from the fields (YEAR as years since 1900, day of the year and
// clock time) read as UTC back to the epoch.  The fields are ints or, for
// the year, a 64-bit value well inside the int range's multiples, so the
// sum cannot overflow.
static int64_t
utc_seconds (int64_t year, int64_t yday, int64_t hour, int64_t min, int64_t sec)
{
  int64_t real_year = year + TM_YEAR_BASE;
  int64_t days = ((real_year - EPOCH_YEAR) * 365
                  + leap_days_before (real_year) - leap_days_before (EPOCH_YEAR)
                  + yday);
  return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

// Seconds between the fields of TM and those requested.
static int64_t
field_difference (int64_t year, int64_t yday, int hour, int min, int sec,
                  struct tm const *tm)
{
  return (utc_seconds (year, yday, hour, min, sec)
          - utc_seconds (tm->tm_year, tm->tm_yday, tm->tm_hour, tm->tm_min,
                         tm->tm_sec));
}

// ---- Conversion with a fallback ----

// CONVERT *T into *TM.  When *T is out of the converter's range, bisect
// toward 0 for the nearest convertible time and store that in *T.
struct tm *
ranged_convert (tm_converter convert, time_t *t, struct tm *tm)
{
  struct tm *r = convert (t, tm);
  if (r || errno != EOVERFLOW)
    return r;

  time_t bad = *t;
  time_t ok = 0;
  bool found = false;
  struct tm oktm;
  for (;;)
    {
      // The midpoint, without overflow: floor halves plus the lost bit.
      time_t mid = (ok >> 1) + (bad >> 1) + ((ok | bad) & 1);
      if (mid == ok || mid == bad)
        break;
      if (convert (&mid, tm))
        {
          ok = mid;
          oktm = *tm;
          found = true;
        }
      else if (errno == EOVERFLOW)
        bad = mid;
      else
        return nullptr;
    }
  if (!found)
    {
      errno = EOVERFLOW;
      return nullptr;
    }
  *t = ok;
  *tm = oktm;
  return tm;
}

// ---- The search ----

// The time value whose CONVERTed form has the fields of *TM, normalising
// *TM; -1 with errno when there is none.  *OFFSET is the guess carried from
// call to call.
time_t
mktime_internal (struct tm *tm, tm_converter convert, time_t *offset)
{
  int sec = tm->tm_sec;
  int min = tm->tm_min;
  int hour = tm->tm_hour;
  int mday = tm->tm_mday;
  int mon = tm->tm_mon;
  int isdst = tm->tm_isdst;

  // Whole years of the month go into the year.
  int64_t mon_years = floor_div (mon, 12);
  int mon_remainder = int (mon - mon_years * 12);
  int64_t year = int64_t (tm->tm_year) + mon_years;
  int64_t yday = (mon_yday[leapyear (year + TM_YEAR_BASE)][mon_remainder]
                  + int64_t (mday) - 1);

  // Search with seconds in 0-59; the rest is added at the end.
  int sec_requested = sec;
  if (sec < 0)
    sec = 0;
  if (59 < sec)
    sec = 59;

  int64_t t0 = utc_seconds (year, yday, hour, min, sec);
  time_t t;
  if (__builtin_add_overflow (t0, *offset, &t))
    t = t0;

  struct tm tm1;
  if (!ranged_convert (convert, &t, &tm1))
    return -1;

  time_t t1 = t, t2 = t;
  int prev_isdst = tm1.tm_isdst;
  bool accepted = false;
  for (int conversions = 1;; conversions++)
    {
      int64_t dt = field_difference (year, yday, hour, min, sec, &tm1);
      if (dt == 0)
        break;
      // Oscillating across a transition: take whichever side fits.
      if (t == t2 && t != t1
          && (tm1.tm_isdst < 0
              || (isdst < 0
                  ? tm1.tm_isdst != 0 || prev_isdst == 0
                  : (isdst != 0) == (tm1.tm_isdst != 0))))
        {
          accepted = true;
          break;
        }
      if (conversions == 6)
        {
          errno = EOVERFLOW;
          return -1;
        }
      t2 = t1;
      t1 = t;
      prev_isdst = tm1.tm_isdst;
      if (__builtin_add_overflow (t, dt, &t))
        {
          errno = EOVERFLOW;
          return -1;
        }
      if (!ranged_convert (convert, &t, &tm1))
        return -1;
    }

  if (!accepted && 0 <= isdst && (isdst != 0) != (tm1.tm_isdst != 0))
    {
      // The fields name a time with the other daylight-saving flag: look
      // for the nearest time with the requested flag, in steps a little
      // under a week, up to about seven years away.
      constexpr time_t stride = 601200;
      constexpr int probes = 381;
      bool found = false;
      for (int k = 1; k <= probes && !found; k++)
        for (int direction = -1; direction <= 1; direction += 2)
          {
            time_t ot;
            if (__builtin_add_overflow (t, direction * k * stride, &ot))
              continue;
            struct tm otm;
            if (!ranged_convert (convert, &ot, &otm))
              return -1;
            if ((isdst != 0) != (otm.tm_isdst != 0))
              continue;
            // Extrapolate from the probe to the requested fields.
            int64_t gdt = field_difference (year, yday, hour, min, sec, &otm);
            time_t gt;
            if (__builtin_add_overflow (ot, gdt, &gt))
              continue;
            if (convert (&gt, &otm))
              {
                t = gt;
                tm1 = otm;
                found = true;
                break;
              }
            if (errno != EOVERFLOW)
              return -1;
          }
      if (!found)
        {
          // No such time nearby: assume a one-hour shift.
          int shift = (tm1.tm_isdst != 0) - (isdst != 0);
          if (__builtin_add_overflow (t, time_t (3600) * shift, &t)
              || !convert (&t, &tm1))
            {
              errno = EOVERFLOW;
              return -1;
            }
        }
    }

  time_t new_offset;
  if (!__builtin_sub_overflow (t, t0, &new_offset))
    *offset = new_offset;

  if (sec_requested != tm1.tm_sec)
    {
      // Put back the seconds clamped away, and step over a leap second
      // that the clamped 0 matched as 60.
      time_t sec_adjustment = time_t (sec_requested) - sec
                              + (sec == 0 && tm1.tm_sec == 60);
      if (__builtin_add_overflow (t, sec_adjustment, &t))
        {
          errno = EOVERFLOW;
          return -1;
        }
      if (!convert (&t, &tm1))
        return -1;
    }

  *tm = tm1;
  return t;
}

// ---- Entry points ----

// Local time under the current TZ.
time_t
rpl_mktime (struct tm *tm)
{
  tzset ();
  return mktime_internal (tm, localtime_r, &localtime_offset);
}

// Coordinated Universal Time.
time_t
rpl_timegm (struct tm *tm)
{
  tm->tm_isdst = 0;
  return mktime_internal (tm, utc_time_r, &gmtime_offset);
}
