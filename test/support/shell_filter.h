// Run an independent program over test input, to judge a result by it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The output of the shell command CMD with INPUT on its standard input.
// A command that cannot run or exits unsuccessfully fails the current
// test: an oracle that says nothing must not pass as one that agrees.
inline std::string
shell_filter (const std::string &cmd, const std::string &input)
{
  char tmpl[] = "/tmp/tolva-filter-XXXXXX";
  int fd = mkstemp (tmpl);
  if (fd < 0)
    {
      ADD_FAILURE () << "shell_filter: cannot make a temporary file for `" << cmd << "'";
      return "";
    }
  FILE *f = fdopen (fd, "wb");
  bool written = f && fwrite (input.data (), 1, input.size (), f) == input.size ();
  if (f ? fclose (f) != 0 : close (fd) != 0)
    written = false;
  std::string out;
  if (!written)
    ADD_FAILURE () << "shell_filter: cannot write the input of `" << cmd << "'";
  else if (FILE *p = popen ((cmd + " < " + tmpl).c_str (), "r"))
    {
      char buf[4096];
      size_t n;
      while ((n = fread (buf, 1, sizeof buf, p)) > 0)
        out.append (buf, n);
      int status = pclose (p);
      if (status == -1 || !WIFEXITED (status) || WEXITSTATUS (status) != 0)
        ADD_FAILURE () << "shell_filter: `" << cmd << "' failed (status " << status << ")";
    }
  else
    ADD_FAILURE () << "shell_filter: cannot run `" << cmd << "'";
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
