// Run an independent program over test input, to judge a result by it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// The output of the shell command CMD with INPUT on its standard input.
inline std::string
shell_filter (const std::string &cmd, const std::string &input)
{
  char tmpl[] = "/tmp/tolva-filter-XXXXXX";
  int fd = mkstemp (tmpl);
  if (fd < 0)
    return "";
  FILE *f = fdopen (fd, "wb");
  fwrite (input.data (), 1, input.size (), f);
  fclose (f);
  std::string out;
  if (FILE *p = popen ((cmd + " < " + tmpl).c_str (), "r"))
    {
      char buf[4096];
      size_t n;
      while ((n = fread (buf, 1, sizeof buf, p)) > 0)
        out.append (buf, n);
      pclose (p);
    }
  unlink (tmpl);
  return out;
}

// The hex digest that a coreutils program such as sha256sum prints for INPUT.
inline std::string
tool_digest (const std::string &tool, const std::string &input)
{
  std::string out = shell_filter (tool, input);
  return out.substr (0, strcspn (out.c_str (), " "));
}
