// Opening, status, links, descriptors, streams, file times and modes.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "portability/file_ops.h"
#include "temp_tree.h"
#include "portability/utimens.h"

// Runs the file wrappers on real files and judges them by an independent view: the returned errno,
// plain stat and fcntl calls, or the output of stat(1) through command_line. Tests that need files
// build their own temp_tree, so they share no files and can run in any order. Where a failure is
// expected, errno is usually cleared first, so that the value checked comes from the call under
// test.
TEST (FileOps, TrailingSlashes)
{
  temp_tree t;
  t.file ("file");
  t.dir ("dir");
  t.link ("dir", "dirlink");
  t.link ("file", "filelink");
  std::string file = t.path ("file"), dir = t.path ("dir");

  int fd = rpl_open ((dir + "/").c_str (), O_RDONLY);
  EXPECT_GE (fd, 0);
  close (fd);
  errno = 0;
  EXPECT_EQ (rpl_open ((file + "/").c_str (), O_RDONLY), -1);
  EXPECT_EQ (errno, ENOTDIR);
  errno = 0;
  // A trailing slash asks for a directory, which open cannot create, so this fails even though the
  // name is unused.
  EXPECT_EQ (rpl_open (t.path ("new/").c_str (), O_RDONLY | O_CREAT, 0600), -1);
  EXPECT_EQ (errno, EISDIR);
  errno = 0;
  EXPECT_EQ (rpl_open ((dir + "/").c_str (), O_WRONLY), -1);
  EXPECT_EQ (errno, EISDIR);

  struct stat st;
  // The slash forces the link to be followed, so the directory is reported; without it, below, the
  // link itself is.
  EXPECT_EQ (rpl_lstat (t.path ("dirlink/").c_str (), &st), 0);
  EXPECT_TRUE (S_ISDIR (st.st_mode));
  EXPECT_EQ (rpl_lstat (t.path ("dirlink").c_str (), &st), 0);
  EXPECT_TRUE (S_ISLNK (st.st_mode));
  errno = 0;
  EXPECT_EQ (rpl_lstat ((file + "/").c_str (), &st), -1);
  EXPECT_EQ (errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ (rpl_lstat (t.path ("filelink/").c_str (), &st), -1);
  EXPECT_EQ (errno, ENOTDIR);

  int dfd = open (t.root.c_str (), O_RDONLY | O_DIRECTORY);
  // The slash wins over AT_SYMLINK_NOFOLLOW too.
  EXPECT_EQ (rpl_fstatat (dfd, "dirlink/", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE (S_ISDIR (st.st_mode));
  errno = 0;
  EXPECT_EQ (rpl_fstatat (dfd, "file/", &st, AT_SYMLINK_NOFOLLOW), -1);
  EXPECT_EQ (errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ (rpl_fstatat (dfd, "filelink/", &st, 0), -1);
  EXPECT_EQ (errno, ENOTDIR);

  EXPECT_EQ (rpl_faccessat (dfd, "dir/", F_OK, 0), 0);
  errno = 0;
  EXPECT_EQ (rpl_faccessat (dfd, "file/", F_OK, 0), -1);
  EXPECT_EQ (errno, ENOTDIR);
  close (dfd);

  // symlink and readlink refuse a name with a trailing slash.
  struct { const char *name; int err; } symlink_cases[] = {
    { "nothing/", ENOENT }, { "dir/", EEXIST }, { "file/", ENOTDIR },
  };
  // The error depends on what stands before the slash: nothing there, a directory already holding
  // the name, or a file that cannot have entries.
  for (auto &c : symlink_cases)
    {
      errno = 0;
      EXPECT_EQ (rpl_symlink ("x", t.path (c.name).c_str ()), -1) << c.name;
      EXPECT_EQ (errno, c.err) << c.name;
    }
  EXPECT_EQ (rpl_symlink ("x", t.path ("made").c_str ()), 0);
  char buf[64];
  // The result is the length of "x"; readlink adds no NUL, so buf is not a C string here.
  EXPECT_EQ (rpl_readlink (t.path ("made").c_str (), buf, sizeof buf), 1);
  errno = 0;
  // With the slash the name means the directory behind the link, and a directory has no link text
  // to read.
  EXPECT_EQ (rpl_readlink (t.path ("dirlink/").c_str (), buf, sizeof buf), -1);
  EXPECT_EQ (errno, EINVAL);
  errno = 0;
  EXPECT_EQ (rpl_readlink (t.path ("nothing/").c_str (), buf, sizeof buf), -1);
  EXPECT_EQ (errno, ENOENT);
}

TEST (FileOps, CloseOnExec)
{
  temp_tree t;
  t.file ("f");
  int fd = rpl_open (t.path ("f").c_str (), O_RDONLY | O_CLOEXEC);
  ASSERT_GE (fd, 0);
  EXPECT_TRUE (fcntl (fd, F_GETFD) & FD_CLOEXEC);
  // Cleared so that the flag found on the duplicate below must come from dup_cloexec, not from the
  // original.
  EXPECT_EQ (set_cloexec_flag (fd, false), 0);
  EXPECT_FALSE (fcntl (fd, F_GETFD) & FD_CLOEXEC);
  int dup = dup_cloexec (fd);
  // open returned the lowest free number, so every lower one is taken and a duplicate must land
  // higher.
  EXPECT_GT (dup, fd);
  EXPECT_TRUE (fcntl (dup, F_GETFD) & FD_CLOEXEC);
  close (dup);
  close (fd);
  errno = 0;
  // fd is closed and nothing has been opened since, so its number is still invalid.
  EXPECT_EQ (set_cloexec_flag (fd, true), -1);
  EXPECT_EQ (errno, EBADF);
}

TEST (FileOps, Pipe2)
{
  // Marker values that show a refused call leaves the array untouched.
  int fds[2] = { -7, -8 };
  errno = 0;
  EXPECT_EQ (rpl_pipe2 (fds, O_APPEND), -1);
  EXPECT_EQ (errno, EINVAL);
  EXPECT_EQ (fds[0], -7);
  EXPECT_EQ (fds[1], -8);

  ASSERT_EQ (rpl_pipe2 (fds, O_CLOEXEC | O_NONBLOCK), 0);
  for (int fd : fds)
    {
      EXPECT_TRUE (fcntl (fd, F_GETFD) & FD_CLOEXEC);
      EXPECT_TRUE (fcntl (fd, F_GETFL) & O_NONBLOCK);
    }
  char c;
  errno = 0;
  // The pipe is empty but its write end is still open, so a non-blocking read gives EAGAIN; with
  // that end closed it would return 0 for end of file.
  EXPECT_EQ (read (fds[0], &c, 1), -1);
  EXPECT_EQ (errno, EAGAIN);
  close (fds[0]);
  close (fds[1]);

  ASSERT_EQ (rpl_pipe2 (fds, 0), 0);
  EXPECT_FALSE (fcntl (fds[0], F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE (fcntl (fds[1], F_GETFL) & O_NONBLOCK);
  close (fds[0]);
  close (fds[1]);
}

TEST (FileOps, CloseStream)
{
  temp_tree t;
  FILE *f = fopen (t.path ("s").c_str (), "w");
  ASSERT_NE (f, nullptr);
  fputs ("hello", f);
  EXPECT_EQ (close_stream (f), 0);

  // An earlier write error is reported even though fclose succeeds.
  f = fopen (t.path ("s").c_str (), "r");
  ASSERT_NE (f, nullptr);
  fputc ('x', f);   // writing to a read-only stream sets the error indicator
  ASSERT_TRUE (ferror (f));
  // An arbitrary value that must be replaced: the cause of the earlier write error is no longer
  // known, so close_stream reports failure with errno 0.
  errno = 12345;
  EXPECT_EQ (close_stream (f), EOF);
  EXPECT_EQ (errno, 0);

  // Pending output on a closed descriptor is lost: an error.
  f = fopen (t.path ("s").c_str (), "w");
  fputs ("pending", f);
  // The text is still in the stream's buffer, so the failure appears only when closing flushes it.
  close (fileno (f));
  EXPECT_EQ (close_stream (f), EOF);
  EXPECT_EQ (errno, EBADF);

  // Nothing pending on a closed descriptor: fine.
  f = fopen (t.path ("s").c_str (), "r");
  // The close inside close_stream still fails with EBADF, but no output is lost, so that error is
  // not passed on.
  close (fileno (f));
  EXPECT_EQ (close_stream (f), 0);

  errno = 0;
  EXPECT_EQ (rpl_copy_file_range (0, nullptr, 1, nullptr, 10, 0), -1);
  EXPECT_EQ (errno, ENOSYS);
}

TEST (FileOps, FileTimes)
{
  temp_tree t;
  t.file ("f");
  t.file ("target");
  t.link ("target", "link");
  std::string f = t.path ("f");
  struct stat st;

  // Nanoseconds must stay below 1000000000, so this is one past the largest valid value.
  struct timespec bad[2] = { { 0, 1000000000 }, { 0, 0 } };
  errno = 0;
  EXPECT_EQ (utimens (f.c_str (), bad), -1);
  EXPECT_EQ (errno, EINVAL);
  errno = 0;
  // With neither a descriptor nor a name there is no file to act on.
  EXPECT_EQ (fdutimens (-1, nullptr, nullptr), -1);
  EXPECT_EQ (errno, EBADF);

  // Exact times, nanoseconds kept.
  struct timespec times[2] = { { 1000000000, 123456789 }, { 1100000000, 987654321 } };
  ASSERT_EQ (utimens (f.c_str (), times), 0);
  ASSERT_EQ (stat (f.c_str (), &st), 0);
  EXPECT_EQ (st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ (st.st_atim.tv_nsec, 123456789);
  EXPECT_EQ (st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ (st.st_mtim.tv_nsec, 987654321);

  // Both omitted: nothing changes.  One omitted: the other is set.
  struct timespec omit[2] = { { 5, UTIME_OMIT }, { 5, UTIME_OMIT } };
  // The 5 in tv_sec is ignored when tv_nsec is UTIME_OMIT, so the earlier modification time must
  // survive.
  EXPECT_EQ (utimens (f.c_str (), omit), 0);
  ASSERT_EQ (stat (f.c_str (), &st), 0);
  EXPECT_EQ (st.st_mtim.tv_sec, 1100000000);
  struct timespec half[2] = { { 0, UTIME_OMIT }, { 1200000000, 0 } };
  int fd = open (f.c_str (), O_RDONLY);
  // A read-only descriptor is enough, because setting times depends on owning the file, not on
  // write access.
  EXPECT_EQ (rpl_futimens (fd, half), 0);
  close (fd);
  ASSERT_EQ (stat (f.c_str (), &st), 0);
  EXPECT_EQ (st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ (st.st_mtim.tv_sec, 1200000000);

  // Both now.
  struct timespec now[2] = { { 0, UTIME_NOW }, { 0, UTIME_NOW } };
  EXPECT_EQ (utimens (f.c_str (), now), 0);
  ASSERT_EQ (stat (f.c_str (), &st), 0);
  // Allows two seconds between the file's clock and this reading of the time.
  EXPECT_LE (llabs (st.st_mtim.tv_sec - time (nullptr)), 2);

  // A link's own times, not its target's.
  ASSERT_EQ (lutimens (t.path ("link").c_str (), times), 0);
  ASSERT_EQ (lstat (t.path ("link").c_str (), &st), 0);
  EXPECT_EQ (st.st_mtim.tv_sec, 1100000000);
  // stat follows the link, so this looks at target, which must still have the time of its
  // creation.
  ASSERT_EQ (stat (t.path ("link").c_str (), &st), 0);
  EXPECT_NE (st.st_mtim.tv_sec, 1100000000);

  // Relative to a directory descriptor.
  int dfd = open (t.root.c_str (), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ (rpl_utimensat (dfd, "target", times, 0), 0);
  ASSERT_EQ (stat (t.path ("target").c_str (), &st), 0);
  EXPECT_EQ (st.st_mtim.tv_nsec, 987654321);
  errno = 0;
  // AT_REMOVEDIR belongs to unlinkat and is not a valid flag here.
  EXPECT_EQ (rpl_utimensat (dfd, "target", times, AT_REMOVEDIR), -1);
  EXPECT_EQ (errno, EINVAL);
  close (dfd);
}

TEST (FileOps, ProcNames)
{
  temp_tree t;
  t.dir ("d");
  t.file ("d/f", "contents");
  int dfd = open (t.path ("d").c_str (), O_RDONLY | O_DIRECTORY);
  ASSERT_GE (dfd, 0);

  char buf[OPENAT_BUFFER_SIZE];
  char *name = openat_proc_name (buf, dfd, "f");
  // A name that fits is built in the caller's buffer and must not be freed.
  ASSERT_EQ (name, buf);
  EXPECT_EQ (std::string (name), "/proc/self/fd/" + std::to_string (dfd) + "/f");
  struct stat via_proc, direct;
  // The name goes through the descriptor table, so it works only while dfd is open.
  ASSERT_EQ (stat (name, &via_proc), 0);
  ASSERT_EQ (stat (t.path ("d/f").c_str (), &direct), 0);
  EXPECT_EQ (via_proc.st_ino, direct.st_ino);

  // An empty name stays empty instead of turning into the directory itself.
  EXPECT_STREQ (openat_proc_name (buf, dfd, ""), "");

  std::string long_name (2000, 'q');
  name = openat_proc_name (buf, dfd, long_name.c_str ());
  ASSERT_NE (name, nullptr);
  // Too long for buf, so the result is a heap block that the caller frees.
  EXPECT_NE (name, buf);
  // With dfd 5 this is 14 + 1 + 1 + 2000 = 2016 bytes: prefix, digits, slash and name.
  EXPECT_EQ (strlen (name), strlen ("/proc/self/fd/") + std::to_string (dfd).size () + 1
                            + long_name.size ());
  free (name);
  close (dfd);

  // The working directory can be left and returned to.
  char *before = getcwd (nullptr, 0);
  cwd_snapshot cwd;
  // The order matters: save, move away, restore, and only then free the snapshot.
  ASSERT_EQ (save_cwd (&cwd), 0);
  ASSERT_EQ (chdir (t.root.c_str ()), 0);
  EXPECT_EQ (restore_cwd (&cwd), 0);
  EXPECT_EQ (free_cwd (&cwd), 0);
  char *after = getcwd (nullptr, 0);
  EXPECT_STREQ (before, after);
  free (before);
  free (after);
}

TEST (FileOps, ModeStrings)
{
  temp_tree t;
  t.file ("f");
  t.dir ("d");
  // Covers the special bits with and without the matching execute bit, which changes the letter's
  // case: 04755 shows "rws" for the owner, 04644 shows "rwS".
  mode_t modes[] = { 0644, 0755, 04755, 04644, 02750, 02740, 01777, 01776, 0, 07777 };
  for (mode_t m : modes)
    for (const char *n : { "f", "d" })
      {
        std::string p = t.path (n);
        ASSERT_EQ (chmod (p.c_str (), m), 0);
        struct stat st;
        // Works even for mode 0, since reading status needs search permission on the parent only.
        ASSERT_EQ (lstat (p.c_str (), &st), 0);
        // Ten mode characters, a space and the NUL.
        char text[12];
        filemodestring (&st, text);
        // stat prints no trailing space, so one is added: 04755 on the file gives "-rwsr-xr-x ".
        EXPECT_EQ (std::string (text), command_line ("stat -c %A " + p) + " ")
          << n << " " << std::oct << m;
      }
  t.link ("f", "l");
  struct stat st;
  ASSERT_EQ (lstat (t.path ("l").c_str (), &st), 0);
  char text[12];
  filemodestring (&st, text);
  EXPECT_EQ (text[0], 'l');
  ASSERT_EQ (stat ("/dev/null", &st), 0);
  filemodestring (&st, text);
  EXPECT_EQ (text[0], 'c');
}

TEST (FileOps, FileSystemUsage)
{
  fs_usage u;
  ASSERT_EQ (get_fs_usage ("/", nullptr, &u), 0);
  // Only the totals are compared exactly; free counts can change between the two calls, so below
  // they are checked just by their order.
  std::string facts = command_line ("stat -f -c '%S %b %c' /");
  EXPECT_EQ (std::to_string (u.block_size) + " " + std::to_string (u.total_blocks) + " "
               + std::to_string (u.total_files),
             facts);
  EXPECT_LE (u.available_blocks, u.free_blocks);
  EXPECT_LE (u.free_blocks, u.total_blocks);
  EXPECT_FALSE (u.available_negative);
  errno = 0;
  EXPECT_EQ (get_fs_usage ("/no/such/place", nullptr, &u), -1);
  EXPECT_EQ (errno, ENOENT);
}

TEST (FileOps, FreeKeepsErrno)
{
  errno = EDOM;
  // Lets cleanup code free memory before the caller has looked at errno.
  rpl_free (malloc (10));
  EXPECT_EQ (errno, EDOM);
}
