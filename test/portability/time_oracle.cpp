// Running the system's `date` as an independent judge of time formatting.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "command_output.h"
#include "time_oracle.h"

// Ends each formatted record (and `date' adds a newline), so that formats
// may contain newlines.
static char const record_mark[] = "\x1e";
static char const record_end[] = "\x1e\n";

// The argument `date -d` reads for an instant: seconds and nanoseconds,
// written as one signed decimal number.
static std::string
instant_text (date_instant in)
{
  char buf[64];
  if (in.sec < 0 && in.nsec > 0)
    snprintf (buf, sizeof buf, "@-%lld.%09d", (long long) -(in.sec + 1),
              1000000000 - in.nsec);
  else
    snprintf (buf, sizeof buf, "@%lld.%09d", (long long) in.sec, in.nsec);
  return buf;
}

std::vector<std::string>
date_format_batch (std::string const &tz, std::string const &format,
                   std::vector<date_instant> const &instants)
{
  char path[] = "/tmp/tolva-date-XXXXXX";
  int fd = mkstemp (path);
  if (fd < 0)
    return {};
  close (fd);
  {
    std::ofstream in (path);
    for (date_instant i : instants)
      in << instant_text (i) << '\n';
  }

  // The zone and format travel in the environment of the child only, so no
  // quoting is needed.
  std::string cmd = "TZ=\"$TOLVA_TEST_TZ\" LC_ALL=C date -f " + std::string (path)
                    + " \"+$TOLVA_TEST_FORMAT" + record_mark + "\"";
  setenv ("TOLVA_TEST_TZ", tz.c_str (), 1);
  setenv ("TOLVA_TEST_FORMAT", format.c_str (), 1);
  std::string all = command_output (cmd);
  unlink (path);

  std::vector<std::string> out;
  size_t start = 0;
  size_t endlen = sizeof record_end - 1;
  for (size_t pos; (pos = all.find (record_end, start)) != std::string::npos;
       start = pos + endlen)
    out.push_back (all.substr (start, pos - start));
  if (out.size () != instants.size ())
    return {};
  return out;
}

bool
date_available (void)
{
  std::vector<std::string> r
    = date_format_batch ("America/New_York", "%Z", { { 0, 0 }, { 15638400, 0 } });
  return r.size () == 2 && r[0] == "EST" && r[1] == "EDT";
}
