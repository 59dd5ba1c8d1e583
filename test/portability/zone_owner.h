// A time zone object owned for the life of a test.
#pragma once

#include "portability/time_rz.h"

struct zone
{
  explicit zone (char const *name) : tz (tzalloc (name)) {}
  ~zone () { tzfree (tz); }
  zone (const zone &) = delete;
  zone &operator= (const zone &) = delete;
  timezone_t tz;
};
