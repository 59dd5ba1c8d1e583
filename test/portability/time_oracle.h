// Running the system's `date` as an independent judge of time formatting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct date_instant
{
  int64_t sec;
  int nsec;
};

// Format every instant with `date` under TZ and FORMAT (C locale), in one
// run.  One string per instant; empty when `date` could not be run.
std::vector<std::string> date_format_batch (std::string const &tz,
                                            std::string const &format,
                                            std::vector<date_instant> const &instants);

// Whether `date` with zone rules from the tz database is usable here.
bool date_available (void);
