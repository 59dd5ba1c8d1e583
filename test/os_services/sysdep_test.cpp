// The operating-system wrappers: stream modes, whole writes, the current
// directory's name.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lisp_test.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"

namespace {

// A scratch directory, removed with what it holds.
struct sysdep_scratch
{
  char name[32] = "/tmp/tolva-sysdep-XXXXXX";
  sysdep_scratch () { EXPECT_NE (mkdtemp (name), nullptr); }
  ~sysdep_scratch () { EXPECT_EQ (system ((std::string ("rm -rf ") + name).c_str ()), 0); }
  std::string file (const char *base) { return std::string (name) + "/" + base; }
};

std::string
file_contents (const std::string &path)
{
  std::string text;
  FILE *f = fopen (path.c_str (), "r");
  int c;
  while (f && (c = fgetc (f)) != EOF)
    text.push_back (char (c));
  if (f)
    fclose (f);
  return text;
}

} // namespace

// Each mode gives the access, truncation and appending it names; every
// stream is close-on-exec.
TEST (Sysdep, FopenModes)
{
  sysdep_scratch dir;
  std::string path = dir.file ("f");
  struct
  {
    const char *mode;
    int access;
    bool append;
    const char *after;   // the file after writing "xy" at the start
  } cases[] = {
    { "rb", O_RDONLY, false, "0123" },
    { "r+", O_RDWR, false, "xy23" },
    { "w+b", O_RDWR, false, "xy" },
    { "ab+", O_RDWR, true, "0123xy" },
    { "w", O_WRONLY, false, "xy" },
    { "a", O_WRONLY, true, "0123xy" },
  };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.mode);
      FILE *seed = fopen (path.c_str (), "w");
      fputs ("0123", seed);
      fclose (seed);
      FILE *f = tolva_fopen (path.c_str (), c.mode);
      ASSERT_NE (f, nullptr);
      int flags = fcntl (fileno (f), F_GETFL);
      EXPECT_EQ (flags & O_ACCMODE, c.access);
      EXPECT_EQ ((flags & O_APPEND) != 0, c.append);
      EXPECT_TRUE (fcntl (fileno (f), F_GETFD) & FD_CLOEXEC);
      if (c.access != O_RDONLY)
        fputs ("xy", f);
      fclose (f);
      EXPECT_EQ (file_contents (path), c.after);
    }
  EXPECT_EQ (tolva_fopen (dir.file ("missing").c_str (), "r"), nullptr);
  EXPECT_EQ (errno, ENOENT);
}

TEST (SysdepDeathTest, FopenRefusesAnUnknownMode)
{
  EXPECT_DEATH (tolva_fopen ("/dev/null", "x"), "");
}

// A request larger than one write call may take goes out in pieces, all
// of it counted.
TEST (Sysdep, WritesLargerThanOneCallArePieced)
{
  size_t size = MAX_RW_COUNT + (size_t (1) << 20);
  // Pages never touched cost nothing: they all read as zeros.
  void *p = mmap (nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE (p, MAP_FAILED);
  int fd = open ("/dev/null", O_WRONLY);
  EXPECT_EQ (tolva_write (fd, p, ptrdiff_t (size)), ptrdiff_t (size));
  EXPECT_EQ (tolva_write_sig (fd, p, ptrdiff_t (size)), ptrdiff_t (size));
  close (fd);
  // A write that fails reports what was written before it.
  int pipefd[2];
  ASSERT_EQ (pipe (pipefd), 0);
  close (pipefd[0]);
  signal (SIGPIPE, SIG_IGN);
  EXPECT_EQ (tolva_write (pipefd[1], p, 10), 0);
  EXPECT_EQ (errno, EPIPE);
  close (pipefd[1]);
  munmap (p, size);
}

// PWD is the name when it names the current directory (a symbolic link
// to it included); a stale one gives way to getcwd.
TEST (Sysdep, CurrentDirectoryName)
{
  sysdep_scratch dir;
  std::string real = dir.file ("real"), link = dir.file ("link"), other = dir.file ("other");
  ASSERT_EQ (mkdir (real.c_str (), 0700), 0);
  ASSERT_EQ (mkdir (other.c_str (), 0700), 0);
  ASSERT_EQ (symlink (real.c_str (), link.c_str ()), 0);
  char *saved_cwd = getcwd (nullptr, 0);
  const char *saved_pwd = getenv ("PWD");
  std::string old_pwd = saved_pwd ? saved_pwd : "";
  ASSERT_EQ (chdir (real.c_str ()), 0);
  struct
  {
    std::string pwd;
    std::string expected;
  } cases[] = { { link, link }, { other, real }, { "relative", real } };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.pwd);
      setenv ("PWD", c.pwd.c_str (), 1);
      char *name = tolva_get_current_dir_name ();
      ASSERT_NE (name, nullptr);
      EXPECT_EQ (std::string (name), c.expected);
      xfree (name);
    }
  EXPECT_EQ (chdir (saved_cwd), 0);
  free (saved_cwd);
  if (saved_pwd)
    setenv ("PWD", old_pwd.c_str (), 1);
  else
    unsetenv ("PWD");
}

// Whether SIG is blocked in this thread now.
static bool
sysdep_blocked_p (int sig)
{
  sigset_t now;
  pthread_sigmask (SIG_BLOCK, nullptr, &now);
  return sigismember (&now, sig) == 1;
}

// Outside batch mode the input and window-size signals wait while input
// is not asked for; a batch run never touches the mask.
TEST (Sysdep, RequestSigioBlocksAndUnblocksInputSignals)
{
  bool saved_batch = noninteractive_flag;
  sigset_t saved_mask;
  pthread_sigmask (SIG_BLOCK, nullptr, &saved_mask);

  noninteractive_flag = false;
  unrequest_sigio ();
  EXPECT_TRUE (sysdep_blocked_p (SIGIO));
  EXPECT_TRUE (sysdep_blocked_p (SIGWINCH));
  EXPECT_TRUE (interrupts_deferred);
  request_sigio ();
  EXPECT_FALSE (sysdep_blocked_p (SIGIO));
  EXPECT_FALSE (sysdep_blocked_p (SIGWINCH));
  EXPECT_FALSE (interrupts_deferred);

  // In batch mode each call finds the opposite state and leaves it.
  noninteractive_flag = true;
  sigset_t input_signals;
  sigemptyset (&input_signals);
  sigaddset (&input_signals, SIGIO);
  sigaddset (&input_signals, SIGWINCH);
  struct { int how; void (*change) (void); bool blocked; } cases[] = {
    { SIG_BLOCK, request_sigio, true },
    { SIG_UNBLOCK, unrequest_sigio, false },
  };
  for (const auto &c : cases)
    {
      pthread_sigmask (c.how, &input_signals, nullptr);
      interrupts_deferred = c.blocked;
      c.change ();
      EXPECT_EQ (sysdep_blocked_p (SIGIO), c.blocked);
      EXPECT_EQ (sysdep_blocked_p (SIGWINCH), c.blocked);
      EXPECT_EQ (interrupts_deferred, c.blocked);
    }
  interrupts_deferred = false;

  pthread_sigmask (SIG_SETMASK, &saved_mask, nullptr);
  noninteractive_flag = saved_batch;
}
