// Running an outside program from a test and taking what it prints.
#pragma once

#include <cstdio>
#include <string>

// Every byte that shell command CMD writes on its standard output (binary
// output included); its exit status, as pclose gives it, in *STATUS when
// given (-1 when the command could not be started).
inline std::string
command_output (const std::string &cmd, int *status = nullptr)
{
  std::string out;
  if (status)
    *status = -1;
  FILE *p = popen (cmd.c_str (), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread (buf, 1, sizeof buf, p)) > 0)
    out.append (buf, n);
  int st = pclose (p);
  if (status)
    *status = st;
  return out;
}

// The same without a final newline, for a command that prints one line.
inline std::string
command_line (const std::string &cmd, int *status = nullptr)
{
  std::string out = command_output (cmd, status);
  if (!out.empty () && out.back () == '\n')
    out.pop_back ();
  return out;
}
