// Calendar time in any time zone: zone objects instead of the process-wide
// TZ variable, and the inverses of localtime_r and gmtime_r.
//
// The zone switches these functions make change process-wide state, and the
// offset guesses of the conversions are unguarded statics, so every caller
// holds the Lisp global lock.
#pragma once

#include <ctime>

// A zone: a chain of blocks holding the TZ string and the abbreviations that
// conversions have handed out (so that tm_zone pointers outlive TZ changes).
struct time_zone
{
  time_zone *next_block;
  bool has_tz_value;     // false: this zone means "TZ unset"
  char strings[];        // TZ value, then abbreviations, ended by ""
};

typedef time_zone *timezone_t;

// The null zone is Coordinated Universal Time.  This marker stands for "the
// zone already in force": set_tz returns it when no switch was needed; it
// is never dereferenced or freed.
inline timezone_t const local_tz_marker = reinterpret_cast<timezone_t> (1);

timezone_t tzalloc (char const *name);
void tzfree (timezone_t tz);
struct tm *localtime_rz (timezone_t tz, time_t const *t, struct tm *tm);
time_t mktime_z (timezone_t tz, struct tm *tm);

timezone_t set_tz (timezone_t tz);
bool revert_tz (timezone_t tz);
bool save_abbr (timezone_t tz, struct tm *tm);

// Makes TZ the process's zone for the life of the object, and puts the
// previous one back however the scope is left.
class tz_switch
{
public:
  explicit tz_switch (timezone_t tz) : m_old (set_tz (tz)) {}
  ~tz_switch () { if (m_old) revert_tz (m_old); }
  tz_switch (tz_switch const &) = delete;
  tz_switch &operator= (tz_switch const &) = delete;

  // Whether the switch was made.
  bool ok () const { return m_old != nullptr; }
  // Put the previous zone back now; true on success.
  bool revert ()
  {
    timezone_t old = m_old;
    m_old = nullptr;
    return revert_tz (old);
  }

private:
  timezone_t m_old;
};

// Conversions of broken-down times to time values (mktime.cpp).
typedef struct tm *(*tm_converter) (time_t const *, struct tm *);
struct tm *utc_time_r (time_t const *t, struct tm *tm);
time_t rpl_mktime (struct tm *tm);
time_t rpl_timegm (struct tm *tm);
time_t mktime_internal (struct tm *tm, tm_converter convert, time_t *offset);
struct tm *ranged_convert (tm_converter convert, time_t *t, struct tm *tm);

// The program's own TZ environment entry (defined by the Lisp time
// library).  tolva_getenv_TZ returns null when TZ is unset;
// tolva_setenv_TZ takes null to unset it and returns 0, or -1 with errno.
char const *tolva_getenv_TZ (void);
int tolva_setenv_TZ (char const *tzstring);
