// strftime with zone objects, nanoseconds, and widths and pad flags on
// every conversion.
#pragma once

#include <cstddef>
#include <ctime>

#include "portability/time_rz.h"

size_t nstrftime (char *s, size_t maxsize, char const *format,
                  struct tm const *tp, timezone_t tz, int ns);
