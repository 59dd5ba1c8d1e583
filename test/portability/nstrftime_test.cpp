// The time formatter: fixed cases, and every conversion and flag judged by
// the system's `date` over random instants in several zones.

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "portability/nstrftime.h"
#include "time_oracle.h"
#include "portability/time_rz.h"
#include "zone_owner.h"

namespace {

// Makes RULE the process's TZ for the life of the object.
struct scoped_tz
{
  explicit scoped_tz (char const *rule)
  {
    char const *old = tolva_getenv_TZ ();
    had = old != nullptr;
    if (had)
      saved = old;
    tolva_setenv_TZ (rule);
    tzset ();
  }
  ~scoped_tz ()
  {
    tolva_setenv_TZ (had ? saved.c_str () : nullptr);
    tzset ();
  }
  bool had;
  std::string saved;
};

std::string
fmt (char const *format, struct tm const *tm, timezone_t tz = nullptr, int ns = 0)
{
  char buf[1024];
  errno = 0;
  size_t n = nstrftime (buf, sizeof buf, format, tm, tz, ns);
  EXPECT_EQ (errno, 0) << format;
  return std::string (buf, n);
}

struct tm
utc_tm (time_t t)
{
  struct tm tm;
  EXPECT_TRUE (localtime_rz (nullptr, &t, &tm));
  return tm;
}

// A broken-down UTC time of the given date at 00:00:00.
struct tm
date_tm (int year, int mon, int mday)
{
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = mday;
  EXPECT_NE (mktime_z (nullptr, &tm), -1);
  return tm;
}

} // namespace

// ---- Fixed cases ----

TEST (Nstrftime, ConversionsAndFlags)
{
  struct tm mar5 = date_tm (2024, 3, 5);
  struct tm y12345 = date_tm (12345, 1, 1);
  struct
  {
    struct tm tm;
    char const *format;
    char const *expected;
  } const cases[] = {
    { mar5, "%Y-%m-%d", "2024-03-05" },
    { y12345, "%F", "+12345-01-01" },
    { y12345, "%Y", "12345" },
    { mar5, "%-m/%e", "3/ 5" },
    { mar5, "%_5Y", " 2024" },
    { mar5, "%+6Y", "+02024" },
    { mar5, "%5%d", "   %505" },
    { mar5, "%Q", "%Q" },
    { mar5, "%^a %A", "TUE Tuesday" },
    { mar5, "%#b %^B", "MAR MARCH" },
    { mar5, "%#Z %^Z", "utc UTC" },
    { mar5, "%P %p %#p", "am AM am" },
    { mar5, "%_10D|%012F|%_12F", "  03/05/24|002024-03-05|  2024-03-05" },
    { mar5, "a%", "a%" },
    { mar5, "a%5", "a   %5" },
    { mar5, "%:x%:::Z", "%:x%:::Z" },
    { mar5, "%5n%_3t|", "    \n  \t|" },
    // The O modifier leaves zone offsets alone, and four colons are not a
    // directive: only "%" and the first colon are copied as one text.
    { mar5, "%Oz|%6Oz|%_6O:z", "+0000|+00000| +0:00" },
    { mar5, "%5::::z|%^::::z", "  %5::::z|%^::::z" },
    { date_tm (2024, 1, 31), "%q", "1" },
    { date_tm (2024, 3, 31), "%q", "1" },
    { date_tm (2024, 4, 1), "%q", "2" },
    { date_tm (2024, 10, 1), "%q", "4" },
    { date_tm (2024, 12, 31), "%q", "4" },
    { date_tm (2021, 1, 3), "%G-W%V-%u %g", "2020-W53-7 20" },
    { date_tm (2021, 1, 4), "%G-W%V-%u", "2021-W01-1" },
    { date_tm (2024, 12, 30), "%G-W%V-%u", "2025-W01-1" },
    { date_tm (-1, 6, 1), "%Y %C %y", "-001 -0 01" },
    { date_tm (1899, 6, 1), "%C", "18" },
    { date_tm (0, 6, 1), "%Y %C", "0000 00" },
  };
  for (auto const &c : cases)
    EXPECT_EQ (fmt (c.format, &c.tm), c.expected) << c.format;
}

TEST (Nstrftime, Nanoseconds)
{
  struct tm tm = utc_tm (0);
  struct
  {
    char const *format;
    int ns;
    char const *expected;
  } const cases[] = {
    { "%3N", 123456789, "123" },
    { "%N", 500000000, "500000000" },
    { "%-N", 500000000, "5" },
    { "%_N", 500000000, "5        " },
    { "%N", 0, "000000000" },
    { "%12N", 1, "000000001000" },
    { "%-3N", 120000000, "12" },
    { "%ON", 7, "000000007" },
  };
  for (auto const &c : cases)
    EXPECT_EQ (fmt (c.format, &tm, nullptr, c.ns), c.expected) << c.format;
}

TEST (Nstrftime, ZoneOffsets)
{
  struct tm tm = utc_tm (0);
  struct
  {
    long offset;
    char const *format;
    char const *expected;
  } const cases[] = {
    { -19800, "%z", "-0530" },
    { -19800, "%:z", "-05:30" },
    { -19800, "%::z", "-05:30:00" },
    { -19800, "%:::z", "-05:30" },
    { 3600, "%:::z", "+01" },
    { 3661, "%:::z", "+01:01:01" },
    { 0, "%z %:::z", "+0000 +00" },
    { -19800, "%_10z|%-z|%010:z", "      -530|-530|-000005:30" },
  };
  for (auto const &c : cases)
    {
      tm.tm_gmtoff = c.offset;
      EXPECT_EQ (fmt (c.format, &tm), c.expected) << c.format << " " << c.offset;
    }

  // A zero offset is "-" when the abbreviation says the offset is unknown.
  tm.tm_gmtoff = 0;
  tm.tm_zone = "-00";
  EXPECT_EQ (fmt ("%z", &tm), "-0000");

  // No offset at all when it is undetermined.
  tm.tm_isdst = -1;
  EXPECT_EQ (fmt ("[%z%:z%Z]", &tm), "[-00]");
}

TEST (Nstrftime, OutputSizeAndErrno)
{
  struct tm tm = date_tm (2024, 3, 5);
  char buf[16];

  // The output and its NUL must fit.
  errno = 0;
  EXPECT_EQ (nstrftime (buf, 10, "%F", &tm, nullptr, 0), 0u);
  EXPECT_EQ (errno, ERANGE);
  errno = 0;
  EXPECT_EQ (nstrftime (buf, 11, "%F", &tm, nullptr, 0), 10u);
  EXPECT_STREQ (buf, "2024-03-05");

  // Success keeps errno; an empty result is told from failure by it.
  errno = EINTR;
  EXPECT_EQ (nstrftime (buf, sizeof buf, "", &tm, nullptr, 0), 0u);
  EXPECT_EQ (errno, EINTR);
  EXPECT_EQ (nstrftime (buf, sizeof buf, "%z", &tm, nullptr, 0), 5u);
  EXPECT_EQ (errno, EINTR);

  // Measuring without a buffer, also past what a buffer could hold.
  EXPECT_EQ (nstrftime (nullptr, SIZE_MAX, "%F %T", &tm, nullptr, 0), 19u);
  EXPECT_EQ (nstrftime (nullptr, SIZE_MAX, "%2147483647d%99999999999Y", &tm,
                        nullptr, 0),
             size_t (INT_MAX) * 2);

  // "%s" of a time that cannot be represented.
  struct tm far = tm;
  far.tm_year = INT_MAX;
  far.tm_mon = 12;
  errno = 0;
  EXPECT_EQ (nstrftime (buf, sizeof buf, "%s", &far, nullptr, 0), 0u);
  EXPECT_EQ (errno, EOVERFLOW);
}

// ---- Judged by `date` ----

namespace {

// Every conversion, with the modifiers it takes and some it refuses.  Not
// here: "%Oz" and "%::::z", where `date' hands the offset to the platform
// and copies the whole bad directive; ours are tested above.
char const *const conversions[] = {
  "a", "A", "b", "h", "B", "c", "C", "d", "D", "e", "F", "G", "g", "H", "I", "j",
  "k", "l", "m", "M", "n", "N", "p", "P", "q", "r", "R", "s", "S", "t", "T", "u",
  "U", "V", "w", "W", "x", "X", "y", "Y", "z", ":z", "::z", ":::z", "Z", "%",
  "Ec", "EC", "Ex", "EX", "Ey", "EY", "Ed", "Ee", "EH", "EI", "Ek", "El", "Ej", "Em",
  "EM", "ES", "Ew", "EU", "EW", "EF", "Ez", "Ob", "OB", "OC", "Od", "Oe", "Og", "OG",
  "OH", "OI", "Oj", "Ok", "Ol", "Om", "OM", "ON", "Oq", "OS", "Ou", "OU", "OV", "Ow",
  "OW", "Oy", "OY", "Q", ":x",
};

char const *const flags[] = { "", "_", "-", "0", "+", "^", "#", "^#" };
char const *const widths[] = { "", "1", "6", "12" };

constexpr char separator = '\x1f';

// The directives of the comparison, and the format joining them.
std::vector<std::string>
directives (void)
{
  std::vector<std::string> r;
  for (char const *c : conversions)
    for (char const *f : flags)
      for (char const *w : widths)
        {
          std::string d = std::string ("%") + f + w + c;
          // Trimming of "%-N" is ours; `date' pads it.
          if (d == "%-N")
            continue;
          r.push_back (d);
        }
  return r;
}

std::vector<date_instant>
random_instants (size_t count)
{
  std::mt19937_64 rng (20240305);
  std::uniform_int_distribution<int> ns (0, 999999999);
  std::vector<date_instant> r;
  // Edges: the epoch, years 0, -1, 9999 and 10000, week-year boundaries.
  for (int64_t s : { INT64_C (0), INT64_C (-1), INT64_C (-62167219200),
                     INT64_C (-62167219201), INT64_C (-62198755200),
                     INT64_C (253402300799), INT64_C (253402300800),
                     INT64_C (1609632000), INT64_C (1735516800),
                     INT64_C (-2208988800) })
    r.push_back ({ s, 0 });
  std::uniform_int_distribution<int64_t> recent (INT64_C (-2147483648), INT64_C (4294967295));
  std::uniform_int_distribution<int64_t> era (INT64_C (-62300000000), INT64_C (253500000000));
  std::uniform_int_distribution<int64_t> far (-(INT64_C (1) << 40), INT64_C (1) << 40);
  while (r.size () < count)
    {
      int kind = int (rng () % 10);
      int64_t s = kind < 5 ? recent (rng) : kind < 8 ? era (rng) : far (rng);
      r.push_back ({ s, kind % 3 == 0 ? 0 : ns (rng) });
    }
  return r;
}

// Compare every directive on every instant in ZONE_NAME (null: UTC, judged
// as "UTC0") against `date`.
void
compare_with_date (char const *zone_name, size_t count)
{
  if (!date_available ())
    GTEST_SKIP () << "`date' with the tz database is not available";

  std::vector<std::string> dirs = directives ();
  std::string format;
  for (std::string const &d : dirs)
    format += d + separator;
  std::vector<date_instant> instants = random_instants (count);
  std::vector<std::string> expected
    = date_format_batch (zone_name ? zone_name : "UTC0", format, instants);
  ASSERT_EQ (expected.size (), instants.size ());

  zone z (zone_name);
  timezone_t tz = zone_name ? z.tz : nullptr;
  ASSERT_TRUE (!zone_name || tz);
  std::vector<char> buf (1 << 20);
  int failures = 0;
  for (size_t k = 0; k < instants.size () && failures < 20; k++)
    {
      time_t t = instants[k].sec;
      struct tm tm;
      ASSERT_TRUE (localtime_rz (tz, &t, &tm)) << t;
      errno = 0;
      size_t n = nstrftime (buf.data (), buf.size (), format.c_str (), &tm, tz,
                            instants[k].nsec);
      ASSERT_EQ (errno, 0);
      std::string got (buf.data (), n);
      if (got == expected[k])
        continue;
      // Find the directives that differ.
      size_t gpos = 0, epos = 0;
      for (std::string const &d : dirs)
        {
          size_t gend = got.find (separator, gpos);
          size_t eend = expected[k].find (separator, epos);
          std::string g = got.substr (gpos, gend - gpos);
          std::string e = expected[k].substr (epos, eend - epos);
          if (g != e && failures++ < 20)
            ADD_FAILURE () << (zone_name ? zone_name : "UTC") << " @" << t << "."
                           << instants[k].nsec << " " << d << ": got [" << g
                           << "] expected [" << e << "]";
          if (gend == std::string::npos || eend == std::string::npos)
            break;
          gpos = gend + 1;
          epos = eend + 1;
        }
    }
}

} // namespace

class NstrftimeVsDate : public ::testing::TestWithParam<char const *> {};

// With the process already in the zone (no switching per conversion).
TEST_P (NstrftimeVsDate, ZoneInForce)
{
  char const *name = GetParam ();
  if (!name)
    {
      compare_with_date (nullptr, 10000);
      return;
    }
  scoped_tz in_zone (name);
  compare_with_date (name, 10000);
}

// With another zone in force, so that every platform conversion and "%s"
// switches zones and back.
TEST_P (NstrftimeVsDate, ZoneSwitched)
{
  scoped_tz elsewhere ("Europe/Berlin");
  compare_with_date (GetParam (), 50);
  EXPECT_STREQ (tolva_getenv_TZ (), "Europe/Berlin");
}

INSTANTIATE_TEST_SUITE_P (Zones, NstrftimeVsDate,
                          ::testing::Values (nullptr, "America/New_York",
                                             "Australia/Lord_Howe", "Asia/Kolkata",
                                             "XYZ+5:30"));
