// Temporary names from templates.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_tree.h"
#include "portability/tempname.h"

namespace {

// Runs the template functions on paths inside a temp_tree and inspects both the rewritten template
// and what was created on disk. The functions overwrite the placeholder letters in the caller's
// own buffer, so the tests pass writable strings and read the chosen name back from them. The
// retry limit is tested with a callback that refuses each name, and the randomness with a large
// sample of names. This array holds the 62 characters a generated name may use.
const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string
base_name (const std::string &path)
{
  return path.substr (path.rfind ('/') + 1);
}

} // namespace

TEST (Tempname, FileKind)
{
  temp_tree t;
  // A known mask keeps the mode check below independent of the caller's; 022 takes nothing away
  // from 0600.
  mode_t old_mask = umask (022);
  std::string tmpl = t.path ("fooXXXXXX");
  int fd = gen_tempname (tmpl.data (), 0, O_CLOEXEC, GT_FILE);
  umask (old_mask);
  ASSERT_GE (fd, 0);

  std::string name = base_name (tmpl);
  // Three letters of prefix plus six replaced placeholders.
  EXPECT_EQ (name.size (), 9u);
  EXPECT_EQ (name.substr (0, 3), "foo");
  EXPECT_EQ (name.find_first_not_of (alphabet, 3), std::string::npos) << name;
  // A random name could equal the placeholders only once in 62^6 draws, about 57 billion.
  EXPECT_NE (name.substr (3), "XXXXXX");

  struct stat st;
  ASSERT_EQ (stat (tmpl.c_str (), &st), 0);
  EXPECT_TRUE (S_ISREG (st.st_mode));
  EXPECT_EQ (st.st_mode & 07777, 0600u);
  EXPECT_EQ (fcntl (fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_TRUE (fcntl (fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ (write (fd, "x", 1), 1);
  close (fd);

  // Without close-on-exec asked for, none is set.
  std::string tmpl2 = t.path ("barXXXXXX");
  fd = gen_tempname (tmpl2.data (), 0, 0, GT_FILE);
  ASSERT_GE (fd, 0);
  EXPECT_FALSE (fcntl (fd, F_GETFD) & FD_CLOEXEC);
  close (fd);
}

TEST (Tempname, TemplateShapes)
{
  temp_tree t;
  std::string with_suffix = t.path ("fooXXXXXX.txt");
  // The 4 is the length of ".txt", which tells the function to look for the placeholders just
  // before it.
  int fd = gen_tempname (with_suffix.data (), 4, 0, GT_FILE);
  ASSERT_GE (fd, 0);
  close (fd);
  std::string name = base_name (with_suffix);
  EXPECT_EQ (name.size (), 13u);
  EXPECT_EQ (name.substr (9), ".txt");
  EXPECT_EQ (name.substr (3, 6).find_first_not_of (alphabet), std::string::npos);

  // Refused are runs of five placeholders, one short of the six needed, and names that do not end
  // in placeholders when the suffix length is given as 0.
  const char *bad[] = { "fooXXXXX", "XXXXX", "fooXXXXXX.txt" /* suffix not declared */,
                        "" };
  for (const char *b : bad)
    {
      std::string tmpl = t.path (b);
      std::string before = tmpl;
      errno = 0;
      EXPECT_EQ (gen_tempname (tmpl.data (), 0, 0, GT_FILE), -1) << b;
      EXPECT_EQ (errno, EINVAL) << b;
      // A refused template comes back unchanged, so the caller can still report it.
      EXPECT_EQ (tmpl, before);
    }

  // Placeholder runs of other lengths.
  std::string longer = t.path ("zXXXXXXXXXXXXXXXXXXXX");
  // The last argument is the number of placeholders, here 20 after the leading z.
  fd = gen_tempname_len (longer.data (), 0, 0, GT_FILE, 20);
  ASSERT_GE (fd, 0);
  close (fd);
  EXPECT_EQ (base_name (longer).substr (1).find_first_not_of (alphabet), std::string::npos);
}

TEST (Tempname, OtherKinds)
{
  temp_tree t;
  std::string dir = t.path ("dXXXXXX");
  // For a directory success is 0, since there is no descriptor to hand back.
  ASSERT_EQ (gen_tempname (dir.data (), 0, 0, GT_DIR), 0);
  struct stat st;
  ASSERT_EQ (stat (dir.c_str (), &st), 0);
  EXPECT_TRUE (S_ISDIR (st.st_mode));
  EXPECT_EQ (st.st_mode & 07777, 0700u);

  std::string name = t.path ("nXXXXXX");
  // GT_NOCREATE only picks a name that is free at that moment; the failing stat below shows
  // nothing was made.
  ASSERT_EQ (gen_tempname (name.data (), 0, 0, GT_NOCREATE), 0);
  EXPECT_NE (base_name (name), "nXXXXXX");
  errno = 0;
  EXPECT_EQ (stat (name.c_str (), &st), -1);
  EXPECT_EQ (errno, ENOENT);

  // Failures other than a collision end the search at once.
  t.file ("plain");
  std::string under_file = t.path ("plain/fXXXXXX");
  errno = 0;
  EXPECT_EQ (gen_tempname (under_file.data (), 0, 0, GT_FILE), -1);
  EXPECT_EQ (errno, ENOTDIR);
  std::string missing = t.path ("missing/fXXXXXX");
  errno = 0;
  EXPECT_EQ (gen_tempname (missing.data (), 0, 0, GT_DIR), -1);
  EXPECT_EQ (errno, ENOENT);
}

namespace {

int collisions;

// Stands in for the creation step and reports a collision each time, since EEXIST is the error
// that makes try_tempname go on to another name. The counter then holds the number of attempts.
int
always_taken (char *, void *)
{
  collisions++;
  errno = EEXIST;
  return -1;
}

} // namespace

TEST (Tempname, GivesUpAfterEnoughAttempts)
{
  char tmpl[] = "aXXXXXX";
  // The counter is shared at file level, so it has to start from zero here.
  collisions = 0;
  errno = 0;
  EXPECT_EQ (try_tempname (tmpl, 0, nullptr, always_taken), -1);
  EXPECT_EQ (errno, EEXIST);
  EXPECT_EQ (collisions, 238328);   // 62^3
}

TEST (Tempname, NamesSpreadOverTheAlphabet)
{
  // 20000 names of six digits: nearly all distinct (random names of six
  // out of 62 letters collide about once in 300 such runs), every letter
  // used.
  std::set<std::string> names;
  std::set<char> used;
  for (int i = 0; i < 20000; i++)
    {
      // The template is declared inside the loop because each call uses up its placeholders. The
      // directory does not exist, so no existing file can collide with a name.
      char tmpl[] = "/nonexistent-dir-for-tolva/XXXXXX";
      ASSERT_EQ (gen_tempname (tmpl, 0, 0, GT_NOCREATE), 0);
      std::string n = base_name (tmpl);
      names.insert (n);
      used.insert (n.begin (), n.end ());
    }
  // Allows up to five repeats among the 20000 names, well above what chance would give.
  EXPECT_GE (names.size (), 19995u);
  // 120000 characters over 62 letters is about 1900 uses of each, so a letter that never appears
  // points to a fault in the generator.
  EXPECT_EQ (used.size (), 62u);
}
