// Calendar conversion in time zones, zone objects and nanosecond arithmetic.

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "portability/time_rz.h"
#include "portability/timespec.h"
#include "zone_owner.h"

namespace {

// Checks conversion between calendar fields and seconds since 1970, in UTC and in other zones,
// then arithmetic on pairs of seconds and nanoseconds. Fixed calendar inputs come from the helper
// below, which takes a full year and a month counted from 1; results are compared with known epoch
// seconds or converted back. A successful conversion rewrites the fields it is given, so inputs
// are copied or refilled before reuse. Zone objects free themselves at the end of their scope.
struct tm
fields (int year, int mon, int mday, int hour, int min, int sec, int isdst)
{
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = mday;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = isdst;
  // -1 is no weekday, so a valid tm_wday afterwards proves the conversion computed it.
  tm.tm_wday = -1;
  return tm;
}

} // namespace

// ---- UTC ----

TEST (Timegm, EpochAndNormalisation)
{
  struct tm tm = fields (1970, 1, 1, 0, 0, 0, -1);
  EXPECT_EQ (rpl_timegm (&tm), 0);
  EXPECT_EQ (tm.tm_wday, 4);
  EXPECT_EQ (tm.tm_isdst, 0);

  // Month 12 of 1999 is January 2000.
  tm = fields (1999, 13, 1, 0, 0, 0, 0);
  EXPECT_EQ (rpl_timegm (&tm), 946684800);
  EXPECT_EQ (tm.tm_year, 100);
  EXPECT_EQ (tm.tm_mon, 0);
  EXPECT_EQ (tm.tm_mday, 1);
  EXPECT_EQ (tm.tm_yday, 0);
  EXPECT_EQ (tm.tm_wday, 6);

  // Out-of-range fields carry into the larger units, in both directions. In the last row 86400 *
  // 60 seconds are 60 days, which use up January (31) and February (29) of 2024 and land on 1
  // March. The 1969 row has -1 as its true answer, the same value that reports failure in the
  // overflow test.
  struct
  {
    struct tm in;
    time_t expected;
  } const cases[] = {
    { fields (2000, 1, 1, 0, 0, 60, 0), 946684860 },    // 60 s: next minute
    { fields (2000, 1, 1, 0, 1, -1, 0), 946684859 },    // -1 s: minute before
    { fields (2000, -10, 1, 0, 0, 0, 0), 917827200 },   // month -11: Feb 1999
    { fields (2000, 3, 0, 0, 0, 0, 0), 951782400 },     // day 0: Feb 29
    { fields (1969, 12, 31, 23, 59, 59, 0), -1 },
    { fields (0, 1, 1, 0, 0, 0, 0), INT64_C (-62167219200) },
    { fields (-1, 12, 31, 0, 0, 0, 0), INT64_C (-62167305600) },
    { fields (10000, 1, 1, 0, 0, 0, 0), INT64_C (253402300800) },
    { fields (2024, 1, 1, 0, 0, 86400 * 60, 0), 1709251200 },
  };
  for (auto const &c : cases)
    {
      // The call normalises in place, so it works on a copy and the failure message still shows
      // the row's raw fields.
      struct tm in = c.in;
      errno = 0;
      EXPECT_EQ (rpl_timegm (&in), c.expected) << c.in.tm_year << " " << c.in.tm_mon;
    }
}

TEST (Timegm, Overflow)
{
  struct tm tm = fields (2000, 1, 1, 0, 0, 0, 0);
  tm.tm_year = INT_MAX;
  // Month index 12 carries into the next January, which needs a tm_year of INT_MAX + 1. The int
  // year is the limit here; a 64-bit time_t could hold the instant.
  tm.tm_mon = 12;
  errno = 0;
  EXPECT_EQ (rpl_timegm (&tm), -1);
  EXPECT_EQ (errno, EOVERFLOW);

  // The last representable second still converts.
  tm = fields (2000, 12, 31, 23, 59, 59, 0);
  tm.tm_year = INT_MAX;
  time_t t = rpl_timegm (&tm);
  ASSERT_NE (t, -1);
  struct tm back;
  ASSERT_TRUE (localtime_rz (nullptr, &t, &back));
  EXPECT_EQ (back.tm_year, INT_MAX);
}

// ---- Zones ----

TEST (MktimeZ, RoundTripsRandomInstants)
{
  // The fixed seed repeats the same instants on each run; the range spans roughly the years 1811
  // to 2223.
  std::mt19937_64 rng (7);
  std::uniform_int_distribution<int64_t> dist (INT64_C (-5000000000), INT64_C (8000000000));
  for (char const *name : { "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
                            "XYZ+5:30", "Europe/Dublin" })
    {
      zone z (name);
      ASSERT_TRUE (z.tz);
      for (int k = 0; k < 2000; k++)
        {
          time_t t = dist (rng);
          struct tm tm;
          ASSERT_TRUE (localtime_rz (z.tz, &t, &tm));
          struct tm copy = tm;
          // The copy keeps tm_isdst from localtime_rz, which tells the two passes of a repeated
          // hour apart; with -1 there, either instant could come back.
          EXPECT_EQ (mktime_z (z.tz, &copy), t) << name << " " << t;
          EXPECT_EQ (copy.tm_isdst, tm.tm_isdst);
          EXPECT_STREQ (copy.tm_zone, tm.tm_zone);
        }
    }
}

TEST (MktimeZ, GapsRepeatsAndRequestedFlags)
{
  zone ny ("America/New_York");

  // 02:30 on 2021-03-14 does not exist; the search still ends.
  for (int isdst : { -1, 0, 1 })
    {
      struct tm tm = fields (2021, 3, 14, 2, 30, 0, isdst);
      time_t t = mktime_z (ny.tz, &tm);
      // Clocks jump at 07:00 UTC. Reading 02:30 with the summer offset gives 06:30 UTC (01:30
      // EST), with the winter offset 07:30 UTC (03:30 EDT); both are accepted for each flag.
      EXPECT_TRUE (t == 1615703400 || t == 1615707000) << isdst << " " << t;
    }

  // 01:30 on 2021-11-07 happens twice; the flag picks one.
  struct tm tm = fields (2021, 11, 7, 1, 30, 0, -1);
  time_t either = mktime_z (ny.tz, &tm);
  EXPECT_TRUE (either == 1636263000 || either == 1636266600) << either;
  // Refilled because the previous call may have changed the flag. The daylight reading is 05:30
  // UTC, the standard one an hour later.
  tm = fields (2021, 11, 7, 1, 30, 0, 1);
  EXPECT_EQ (mktime_z (ny.tz, &tm), 1636263000);
  tm = fields (2021, 11, 7, 1, 30, 0, 0);
  EXPECT_EQ (mktime_z (ny.tz, &tm), 1636266600);

  // Asking for daylight-saving time on a winter date moves one hour.
  tm = fields (2021, 1, 15, 12, 0, 0, 0);
  time_t winter = mktime_z (ny.tz, &tm);
  EXPECT_EQ (winter, 1610730000);
  tm = fields (2021, 1, 15, 12, 0, 0, 1);
  // Noon taken as daylight time is 16:00 UTC, which the zone shows in January as 11:00 standard
  // time, hence the rewritten hour and flag.
  EXPECT_EQ (mktime_z (ny.tz, &tm), winter - 3600);
  EXPECT_EQ (tm.tm_hour, 11);
  EXPECT_EQ (tm.tm_isdst, 0);

  // Lord Howe Island shifts by half an hour.
  zone lh ("Australia/Lord_Howe");
  tm = fields (2021, 7, 15, 12, 0, 0, 0);
  time_t standard = mktime_z (lh.tz, &tm);
  tm = fields (2021, 7, 15, 12, 0, 0, 1);
  EXPECT_EQ (mktime_z (lh.tz, &tm), standard - 1800);

  // A zone without daylight-saving time: one hour, from the fallback.
  zone fixed ("XYZ+5:30");
  tm = fields (2021, 7, 15, 12, 0, 0, 0);
  standard = mktime_z (fixed.tz, &tm);
  tm = fields (2021, 7, 15, 12, 0, 0, 1);
  EXPECT_EQ (mktime_z (fixed.tz, &tm), standard - 3600);
}

TEST (MktimeZ, FailureLeavesFieldsAlone)
{
  zone ny ("America/New_York");
  struct tm tm = fields (2000, 13, 1, 0, 0, 0, -1);
  tm.tm_year = INT_MAX;
  struct tm before = tm;
  errno = 0;
  EXPECT_EQ (mktime_z (ny.tz, &tm), -1);
  EXPECT_EQ (errno, EOVERFLOW);
  // Comparing the whole struct also catches a partial update, such as a month already carried or a
  // weekday filled in.
  EXPECT_EQ (memcmp (&tm, &before, sizeof tm), 0);
}

TEST (LocaltimeRz, AbbreviationsOutliveZoneSwitches)
{
  zone fixed ("XYZ+5:30");
  time_t t = 1700000000;
  struct tm tm;
  ASSERT_TRUE (localtime_rz (fixed.tz, &t, &tm));
  EXPECT_STREQ (tm.tm_zone, "XYZ");
  // POSIX TZ strings count offsets west of UTC as positive, tm_gmtoff counts east: +5:30 becomes
  // -(5 * 3600 + 30 * 60).
  EXPECT_EQ (tm.tm_gmtoff, -19800);

  // Other zones come and go; the pointer still reads XYZ.
  zone ny ("America/New_York");
  struct tm other;
  ASSERT_TRUE (localtime_rz (ny.tz, &t, &other));
  EXPECT_STREQ (other.tm_zone, "EST");
  EXPECT_STREQ (tm.tm_zone, "XYZ");

  // Many abbreviations beyond a first block full with a long TZ string:
  // each is stored once, in chained blocks.
  std::string a (50, 'A'), b (50, 'B');
  std::string rule = "<" + a + ">5<" + b + ">,M3.2.0,M11.1.0";
  ASSERT_GE (rule.size (), 119u);
  zone lz (rule.c_str ());
  time_t winter = 1700000000, summer = 1690000000;
  struct tm w1, s1, w2;
  ASSERT_TRUE (localtime_rz (lz.tz, &winter, &w1));
  ASSERT_TRUE (localtime_rz (lz.tz, &summer, &s1));
  ASSERT_TRUE (localtime_rz (lz.tz, &winter, &w2));
  EXPECT_EQ (w1.tm_zone, a);
  EXPECT_EQ (s1.tm_zone, b);
  // Both sides are char pointers, so this compares addresses: the second winter lookup must reuse
  // the stored text. The two checks above compare contents with a std::string.
  EXPECT_EQ (w1.tm_zone, w2.tm_zone);
  EXPECT_NE (lz.tz->next_block, nullptr);
}

TEST (LocaltimeRz, UtcAndUnsetTz)
{
  time_t t = 0;
  struct tm tm;
  ASSERT_TRUE (localtime_rz (nullptr, &t, &tm));
  EXPECT_STREQ (tm.tm_zone, "UTC");
  EXPECT_EQ (tm.tm_year, 70);

  // A zone meaning "TZ unset" switches away and back.
  char const *before = tolva_getenv_TZ ();
  // Copied as text, since the pointer may not survive the changes to TZ below.
  std::string saved = before ? before : "";
  zone wall (nullptr);
  ASSERT_TRUE (localtime_rz (wall.tz, &t, &tm));
  char const *after = tolva_getenv_TZ ();
  // An unset TZ and an empty one differ, so presence is compared apart from the value.
  EXPECT_EQ (before != nullptr, after != nullptr);
  if (after)
    {
      EXPECT_EQ (saved, after);
    }

  // Out of range.
  t = INT64_MAX;
  errno = 0;
  EXPECT_FALSE (localtime_rz (wall.tz, &t, &tm));
  EXPECT_EQ (errno, EOVERFLOW);
}

TEST (SetTz, SwitchesAndRestores)
{
  tolva_setenv_TZ ("Asia/Kolkata");
  tzset ();
  zone same ("Asia/Kolkata");
  zone other ("America/New_York");
  // TZ already names this zone, so no switch is made and the marker is returned instead of a saved
  // zone.
  EXPECT_EQ (set_tz (same.tz), local_tz_marker);
  {
    tz_switch sw (other.tz);
    ASSERT_TRUE (sw.ok ());
    EXPECT_STREQ (tolva_getenv_TZ (), "America/New_York");
    // Set last in the scope, so the destructor's restoring is what could overwrite it.
    errno = EDOM;
  }
  // Back, with the errno of the work inside kept.
  EXPECT_EQ (errno, EDOM);
  EXPECT_STREQ (tolva_getenv_TZ (), "Asia/Kolkata");
  time_t t = 0;
  struct tm tm;
  localtime_r (&t, &tm);
  // localtime_r need not reread TZ, so the offset shows that the library's zone state was restored
  // along with the variable.
  EXPECT_EQ (tm.tm_gmtoff, 19800);

  // An exception leaving the scope restores too.
  try
    {
      tz_switch sw (other.tz);
      throw 1;
    }
  catch (int)
    {
    }
  EXPECT_STREQ (tolva_getenv_TZ (), "Asia/Kolkata");
  // Neither argument is an allocated zone; the calls just have to return.
  tzfree (local_tz_marker);
  tzfree (nullptr);
}

// ---- Nanosecond arithmetic ----

TEST (Timespec, DoublesAndSaturation)
{
  // Nanoseconds stay within 0 to 999999999 even for negative times, so -0.5 is -1 s plus 500000000
  // ns. Fractions round upwards: 1e-10 gives 1 ns, -1e-10 gives 0. Values beyond time_t clamp to
  // its ends, and NaN goes to the minimum.
  struct
  {
    double d;
    time_t sec;
    long nsec;
  } const cases[] = {
    { -0.5, -1, 500000000 },
    { 1e-10, 0, 1 },
    { -1e-10, 0, 0 },
    { 1.25, 1, 250000000 },
    { NAN, TYPE_MINIMUM_TIME_T, 0 },
    { -INFINITY, TYPE_MINIMUM_TIME_T, 0 },
    { 1e19, TYPE_MAXIMUM_TIME_T, 999999999 },
    { -9223372036854775808.0, TYPE_MINIMUM_TIME_T, 0 },
  };
  for (auto const &c : cases)
    {
      struct timespec ts = dtotimespec (c.d);
      EXPECT_EQ (ts.tv_sec, c.sec) << c.d;
      EXPECT_EQ (ts.tv_nsec, c.nsec) << c.d;
    }

  struct timespec max = make_timespec (TYPE_MAXIMUM_TIME_T, 999999999);
  struct timespec min = make_timespec (TYPE_MINIMUM_TIME_T, 0);
  struct timespec one_ns = make_timespec (0, 1);
  EXPECT_EQ (timespec_cmp (timespec_add (max, one_ns), max), 0);
  EXPECT_EQ (timespec_cmp (timespec_sub (min, one_ns), min), 0);
  // The true difference is about twice what time_t holds, so it clamps to the maximum.
  EXPECT_EQ (timespec_cmp (timespec_sub (max, min), max), 0);
  EXPECT_EQ (timespec_cmp (timespec_add (min, make_timespec (-1, 0)), min), 0);
  struct timespec s = timespec_add (make_timespec (1, 600000000), make_timespec (2, 700000000));
  // 1.6 + 2.7: the nanoseconds sum to 1300000000, so one second carries over.
  EXPECT_EQ (s.tv_sec, 4);
  EXPECT_EQ (s.tv_nsec, 300000000);
  s = timespec_sub (make_timespec (1, 100000000), make_timespec (0, 200000000));
  // 1.1 - 0.2: the nanoseconds would be negative, so one second is borrowed.
  EXPECT_EQ (s.tv_sec, 0);
  EXPECT_EQ (s.tv_nsec, 900000000);
}

TEST (Timespec, ClockAndSleep)
{
  struct timespec a = current_timespec ();
  struct timespec req = make_timespec (0, 1000000);
  EXPECT_EQ (rpl_nanosleep (&req, nullptr), 0);
  EXPECT_LT (timespec_cmp (a, current_timespec ()), 0);

  // One more than the largest valid nanosecond count; it must be refused, not carried into a full
  // second.
  req = make_timespec (0, 1000000000);
  errno = 0;
  EXPECT_EQ (rpl_nanosleep (&req, nullptr), -1);
  EXPECT_EQ (errno, EINVAL);
}
