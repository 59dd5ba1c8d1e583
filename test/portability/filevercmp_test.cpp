// Version order of file names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "portability/filevercmp.h"

namespace {

int
sign (int v)
{
  return (v > 0) - (v < 0);
}

} // namespace

TEST (Filevercmp, Order)
{
  // Each row is in strictly increasing version order.
  const std::vector<std::vector<const char *>> chains = {
    { "", ".", "..", ".hidden", "a" },
    { "a~1", "a", "a1", "a2", "a10" },
    { "1.9", "1.010" },
    { "file.tar.gz", "file-1.0.tar.gz" },
    { "foo-1.2.tar.gz", "foo-1.10.tar.gz", "foo-2.tar.gz" },
    { "1.0~rc1", "1.0", "1.0a", "1.0-1", "1.0.1" },
    { "x", "x.c", "x.h" },
    { "A", "Z", "a", "z", "_", "\x80" },
    { ".a", ".b", ".b1" },
  };
  for (const auto &chain : chains)
    for (size_t i = 0; i < chain.size (); i++)
      for (size_t j = 0; j < chain.size (); j++)
        {
          int expected = (i > j) - (i < j);
          EXPECT_EQ (sign (filevercmp (chain[i], chain[j])), expected)
            << '"' << chain[i] << "\" vs \"" << chain[j] << '"';
        }
}

TEST (Filevercmp, Ties)
{
  // Leading zeros do not count, and without suffixes that is the end.
  EXPECT_EQ (filevercmp ("a01", "a1"), 0);
  EXPECT_EQ (filevercmp ("same", "same"), 0);
  // With a suffix the whole names are compared, where zeros still vanish.
  EXPECT_EQ (filevercmp ("v01.txt", "v1.txt"), 0);
}

TEST (Filevercmp, ExplicitLengths)
{
  // Bytes past the given lengths are ignored; -1 means NUL-terminated.
  EXPECT_EQ (filenvercmp ("a2xyz", 2, "a2", -1), 0);
  EXPECT_LT (filenvercmp ("a2", -1, "a10zz", 3), 0);
  EXPECT_LT (filenvercmp ("", 0, "a", 1), 0);
  EXPECT_EQ (filenvercmp ("abc", 0, "xyz", 0), 0);
  // NUL bytes inside counted arrays are ordinary non-letters.
  EXPECT_GT (filenvercmp ("a\0", 2, "a", 1), 0);
  EXPECT_GT (filenvercmp ("a\0", 2, "ab", 2), 0);
  EXPECT_LT (verrevcmp ("1.2", 3, "1.10", 4), 0);
  EXPECT_LT (verrevcmp ("1.2~", 4, "1.2", 3), 0);
}

// Random names from fragments that exercise digits, leading zeros, "~",
// dots and file suffixes, ordered by sort(1)'s version sort; each adjacent
// pair must be in order for us too.  sort breaks version ties by bytes.
TEST (Filevercmp, AgreesWithSortVersion)
{
  const char *fragments[] = { "a", "b", "Z", "x", "0", "00", "1", "2", "9",
                              "10", "007", ".", "-", "_", "~", "+", ".tar",
                              ".gz", ".1", ".a1", ".~", "rc", "\xe4" };
  std::mt19937 rng (7);
  std::vector<std::string> names;
  for (int i = 0; i < 20000; i++)
    {
      std::string name;
      for (int k = rng () % 7; k >= 0; k--)
        name += fragments[rng () % std::size (fragments)];
      names.push_back (name);
    }

  char dir[] = "/tmp/filevercmp_test.XXXXXX";
  ASSERT_NE (mkdtemp (dir), nullptr);
  std::string in = std::string (dir) + "/names";
  std::string out = std::string (dir) + "/sorted";
  {
    std::ofstream f (in, std::ios::binary);
    for (const std::string &n : names)
      f << n << '\n';
  }
  std::string command = "LC_ALL=C sort -V " + in + " > " + out;
  int status = system (command.c_str ());
  if (status != 0)
    {
      unlink (in.c_str ());
      rmdir (dir);
      GTEST_SKIP () << "sort -V is not available";
    }
  std::vector<std::string> sorted;
  {
    std::ifstream f (out, std::ios::binary);
    for (std::string line; std::getline (f, line);)
      sorted.push_back (line);
  }
  unlink (in.c_str ());
  unlink (out.c_str ());
  rmdir (dir);

  ASSERT_EQ (sorted.size (), names.size ());
  int disagreements = 0;
  for (size_t i = 0; i + 1 < sorted.size (); i++)
    {
      const std::string &a = sorted[i], &b = sorted[i + 1];
      int r = filenvercmp (a.data (), a.size (), b.data (), b.size ());
      if (r > 0 || (r == 0 && a > b))
        {
          ADD_FAILURE () << '"' << a << "\" sorts before \"" << b
                         << "\" but compares " << r;
          if (++disagreements == 10)
            break;
        }
    }
}
