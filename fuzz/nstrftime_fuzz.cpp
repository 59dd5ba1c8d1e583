// Fuzz target for the time formatter's format strings.  The first 12 bytes
// choose the time and nanoseconds; the rest is the format.  Checks that
// measuring and writing agree and that a short buffer fails cleanly.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portability/nstrftime.h"
#include "portability/time_rz.h"

extern "C" int
LLVMFuzzerTestOneInput (uint8_t const *data, size_t size)
{
  if (size < 12)
    return 0;
  int64_t sec;
  int32_t ns;
  memcpy (&sec, data, 8);
  memcpy (&ns, data + 8, 4);
  sec %= INT64_C (1) << 40;
  ns = int32_t (uint32_t (ns) % 1000000000u);
  std::string format (reinterpret_cast<char const *> (data + 12), size - 12);
  format = format.c_str ();   // up to the first NUL

  static timezone_t zone = tzalloc ("XYZ+5:30ABC,M3.2.0,M11.1.0");
  for (timezone_t tz : { timezone_t (nullptr), zone })
    {
      time_t t = sec;
      struct tm tm;
      if (!localtime_rz (tz, &t, &tm))
        continue;
      errno = 0;
      size_t measured = nstrftime (nullptr, SIZE_MAX, format.c_str (), &tm, tz, ns);
      if (measured == 0 && errno != 0)
        continue;
      if (measured > (1 << 20))
        continue;
      std::string buf (measured + 1, '\x7f');
      size_t written = nstrftime (buf.data (), buf.size (), format.c_str (), &tm, tz, ns);
      if (written != measured || buf[measured] != '\0')
        abort ();
      if (measured > 0)
        {
          errno = 0;
          if (nstrftime (buf.data (), measured, format.c_str (), &tm, tz, ns) != 0
              || errno != ERANGE)
            abort ();
        }
    }
  return 0;
}
