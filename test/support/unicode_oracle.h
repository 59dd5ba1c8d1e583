// python3's own Unicode database, as test/characters/unicode_oracle.py
// prints it: one "CP CATEGORY UPPER LOWER TITLE" line per code point whose
// properties differ from the defaults (hex, a mapping's code points joined
// by '-'), and "AGE" lines with the ranges assigned after python's Unicode
// version.
#pragma once

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct unicode_oracle_row
{
  std::string cat, upper, lower, title;
};

struct unicode_oracle
{
  std::map<int, unicode_oracle_row> rows;
  std::vector<std::pair<int, int>> newer;
  bool ran = false;   // the script started and exited with status 0

  // Whether C was assigned after python's Unicode version.
  bool is_newer (int c) const
  {
    for (auto &r : newer)
      if (r.first <= c && c <= r.second)
        return true;
    return false;
  }
};

// Run the oracle with Debian's own python3 and read its output.
inline unicode_oracle
read_unicode_oracle ()
{
  unicode_oracle o;
  FILE *f = popen ("/usr/bin/python3 test/characters/unicode_oracle.py /usr/share/unicode", "r");
  if (!f)
    return o;
  char line[512];
  while (fgets (line, sizeof line, f))
    {
      std::istringstream in (line);
      std::string first;
      in >> first;
      if (first == "AGE")
        {
          std::string r;
          while (in >> r)
            {
              size_t dash = r.find ('-');
              o.newer.push_back ({ std::stoi (r.substr (0, dash), nullptr, 16),
                                   std::stoi (r.substr (dash + 1), nullptr, 16) });
            }
          continue;
        }
      unicode_oracle_row e;
      in >> e.cat >> e.upper >> e.lower >> e.title;
      o.rows[std::stoi (first, nullptr, 16)] = e;
    }
  o.ran = pclose (f) == 0;
  return o;
}
