// A scratch directory for file-system tests, removed with everything in it
// when the test ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "command_output.h"

// Makes a uniquely named directory on construction and deletes it recursively on destruction,
// while the helpers create entries at paths relative to it. They report no errors, so a failed
// setup step shows only in the test's own checks.
struct temp_tree
{
  std::string root;

  temp_tree ()
  {
    char tmpl[] = "/tmp/tolva-test-XXXXXX";
    char *p = mkdtemp (tmpl);
    // An empty root marks failure and keeps the destructor from running rm.
    root = p ? p : "";
  }
  ~temp_tree ()
  {
    if (!root.empty ())
      (void) system (("rm -rf '" + root + "'").c_str ());
  }
  // A copy's destructor would delete the directory while the other object still used it.
  temp_tree (const temp_tree &) = delete;
  temp_tree &operator= (const temp_tree &) = delete;

  std::string path (const std::string &rel) const { return root + "/" + rel; }

  void file (const std::string &rel, const std::string &contents = "x") const
  {
    FILE *f = fopen (path (rel).c_str (), "w");
    if (f)
      {
        fputs (contents.c_str (), f);
        fclose (f);
      }
  }
  void dir (const std::string &rel) const { mkdir (path (rel).c_str (), 0755); }
  void link (const std::string &target, const std::string &rel) const
  {
    (void) symlink (target.c_str (), path (rel).c_str ());
  }
};
