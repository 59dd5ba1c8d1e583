// Time-zone objects and conversions in a given zone, made by switching the
// process's TZ around the platform's conversions.

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "portability/time_rz.h"

// ---- Zone objects ----

// Strings area of a standard block: 128 bytes less the 9-byte head.
constexpr size_t ABBR_SIZE_MIN = 128 - offsetof (time_zone, strings);
static_assert (offsetof (time_zone, strings) == 9);

// A zone block for NAME (null: TZ unset), or null with errno.  The strings
// area holds NAME and then the empty string that ends the abbreviations.
static timezone_t
tzalloc_block (char const *name, bool has_tz_value)
{
  size_t name_size = name ? strlen (name) + 1 : 0;
  size_t abbr_size = name_size < ABBR_SIZE_MIN ? ABBR_SIZE_MIN : name_size + 1;
  size_t size = (offsetof (time_zone, strings) + abbr_size + 7) & ~size_t (7);
  timezone_t tz = static_cast<timezone_t> (malloc (size));
  if (!tz)
    {
      errno = ENOMEM;
      return nullptr;
    }
  tz->next_block = nullptr;
  tz->has_tz_value = has_tz_value;
  if (name)
    memcpy (tz->strings, name, name_size);
  tz->strings[name_size] = '\0';
  return tz;
}

// A zone with the rules of the TZ string NAME; null NAME means TZ unset.
timezone_t
tzalloc (char const *name)
{
  return tzalloc_block (name, name != nullptr);
}

void
tzfree (timezone_t tz)
{
  if (tz == local_tz_marker)
    return;
  while (tz)
    {
      timezone_t next = tz->next_block;
      free (tz);
      tz = next;
    }
}

// The size of the strings area of the zone's first block.
static size_t
first_block_area (timezone_t tz)
{
  if (tz->has_tz_value)
    {
      size_t name_size = strlen (tz->strings) + 1;
      if (ABBR_SIZE_MIN <= name_size)
        return name_size + 1;
    }
  return ABBR_SIZE_MIN;
}

// Make TM's zone abbreviation point into TZ's own storage, so that it
// stays valid until TZ is freed.  False with errno on exhaustion.
bool
save_abbr (timezone_t tz, struct tm *tm)
{
  char const *zone = tm->tm_zone;
  char const *tm_begin = reinterpret_cast<char const *> (tm);
  if (!zone || (tm_begin <= zone && zone < tm_begin + sizeof *tm))
    return true;
  if (!*zone)
    {
      tm->tm_zone = "";
      return true;
    }

  timezone_t block = tz;
  char *copy = tz->strings;
  size_t area = first_block_area (tz);
  if (tz->has_tz_value)
    copy += strlen (copy) + 1;
  while (strcmp (copy, zone) != 0)
    {
      if (*copy)
        {
          copy += strlen (copy) + 1;
          continue;
        }
      // End of this block's list.
      if (block->next_block)
        {
          block = block->next_block;
          copy = block->strings;
          area = ABBR_SIZE_MIN;
          continue;
        }
      size_t zone_size = strlen (zone) + 1;
      size_t left = size_t (block->strings + area - copy);
      if (zone_size < left)
        {
          memcpy (copy, zone, zone_size);
          copy[zone_size] = '\0';
        }
      else
        {
          timezone_t fresh = tzalloc_block (zone, false);
          if (!fresh)
            return false;
          block->next_block = fresh;
          copy = fresh->strings;
        }
      break;
    }
  tm->tm_zone = copy;
  return true;
}

// ---- Switching the process's zone ----

// Make TZ's rules the process's, through the program's TZ entry.
static bool
change_env (timezone_t tz)
{
  if (tolva_setenv_TZ (tz->has_tz_value ? tz->strings : nullptr) != 0)
    return false;
  tzset ();
  return true;
}

// Switch to TZ; return the zone to go back to (the marker when nothing
// changed), or null with errno.
timezone_t
set_tz (timezone_t tz)
{
  if (tz == local_tz_marker)
    return local_tz_marker;
  char const *env_tz = tolva_getenv_TZ ();
  if (env_tz
      ? tz->has_tz_value && strcmp (tz->strings, env_tz) == 0
      : !tz->has_tz_value)
    return local_tz_marker;
  timezone_t old = tzalloc (env_tz);
  if (!old)
    return nullptr;
  if (!change_env (tz))
    {
      int saved_errno = errno;
      tzfree (old);
      errno = saved_errno;
      return nullptr;
    }
  return old;
}

// Go back to the zone that set_tz returned, and free it.  Keeps errno
// unless going back fails.
bool
revert_tz (timezone_t tz)
{
  if (tz == local_tz_marker)
    return true;
  int saved_errno = errno;
  bool ok = change_env (tz);
  if (!ok)
    saved_errno = errno;
  tzfree (tz);
  errno = saved_errno;
  return ok;
}

// ---- Conversions in a zone ----

// gmtime_r, naming the zone "UTC" on every platform.
struct tm *
utc_time_r (time_t const *t, struct tm *tm)
{
  if (!gmtime_r (t, tm))
    return nullptr;
  tm->tm_zone = "UTC";
  return tm;
}

// Break *T down in zone TZ.
struct tm *
localtime_rz (timezone_t tz, time_t const *t, struct tm *tm)
{
  if (!tz)
    return utc_time_r (t, tm);
  if (tz == local_tz_marker)
    return localtime_r (t, tm);
  tz_switch sw (tz);
  if (!sw.ok ())
    return nullptr;
  bool ok = localtime_r (t, tm) && save_abbr (tz, tm);
  return sw.revert () && ok ? tm : nullptr;
}

// The time value of the broken-down time *TM in zone TZ; on success *TM is
// normalised, on failure it is left alone and -1 returned with errno.
time_t
mktime_z (timezone_t tz, struct tm *tm)
{
  if (!tz)
    return rpl_timegm (tm);
  struct tm tm_1 = {};
  tm_1.tm_sec = tm->tm_sec;
  tm_1.tm_min = tm->tm_min;
  tm_1.tm_hour = tm->tm_hour;
  tm_1.tm_mday = tm->tm_mday;
  tm_1.tm_mon = tm->tm_mon;
  tm_1.tm_year = tm->tm_year;
  tm_1.tm_yday = -1;
  tm_1.tm_isdst = tm->tm_isdst;

  time_t t;
  bool ok;
  if (tz == local_tz_marker)
    {
      t = rpl_mktime (&tm_1);
      ok = 0 <= tm_1.tm_yday;
    }
  else
    {
      tz_switch sw (tz);
      if (!sw.ok ())
        return -1;
      t = rpl_mktime (&tm_1);
      ok = 0 <= tm_1.tm_yday && save_abbr (tz, &tm_1);
      ok = sw.revert () && ok;
    }
  if (!ok)
    return -1;
  *tm = tm_1;
  return t;
}
