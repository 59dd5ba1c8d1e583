// Random regexps matched by tolva against python3 re, glibc regexec and
// grep (test/searching/regex_oracle.py drives all three and tolva).

#include <cstdio>
#include <string>

#include "lisp_test.h"
#include "run_tolva.h"

TEST (RegexOracle, AgreesWithPythonGlibcAndGrep)
{
  std::string cmd = "/usr/bin/python3 test/searching/regex_oracle.py " + run_tolva::tolva_path ();
  FILE *f = popen (cmd.c_str (), "r");
  ASSERT_TRUE (f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread (buf, 1, sizeof buf, f)) > 0)
    out.append (buf, n);
  int status = pclose (f);
  EXPECT_EQ (status, 0);
  // The last line is "OK" when every case agreed; the lines before it
  // name the cases that did not.
  EXPECT_TRUE (out.size () >= 3 && out.compare (out.size () - 3, 3, "OK\n") == 0) << out;
}
