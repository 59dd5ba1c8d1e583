// Boot time, processor counts and signal names.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/random.h>

#include "portability/sysfacts.h"
#include "temp_tree.h"

// Checks the library's boot time, processor counts and signal names against outside sources:
// /proc/stat and uptime, nproc, and the shell's kill -l. Signal descriptions and random bytes are
// held to fixed expectations instead. The processor checks work through the process environment,
// which both the call under test and the child program read, so expect_like_nproc sets two
// variables, asks both sides and unsets them again. Later comparisons in that test count on
// finding them unset.
TEST (SysFacts, BootTimeMatchesTheKernel)
{
  std::ifstream stat ("/proc/stat");
  long long btime = 0;
  // Reads word by word, so the number after the key is the next extraction. Without a btime entry
  // the value stays 0 and the assertion below ends the test.
  for (std::string key; stat >> key;)
    if (key == "btime")
      {
        stat >> btime;
        break;
      }
  ASSERT_GT (btime, 0);
  struct timespec ts;
  ASSERT_EQ (get_boot_time (&ts), 0);
  // The kernel's figure is in whole seconds and tv_sec drops the fraction, so the two can differ
  // slightly with neither being wrong.
  EXPECT_LE (llabs (ts.tv_sec - btime), 2);
  EXPECT_TRUE (0 <= ts.tv_nsec && ts.tv_nsec < 1000000000);
  // And with uptime's own reckoning (now less the time since boot).
  std::string up = command_line ("date -d \"$(uptime -s)\" +%s");
  EXPECT_LE (llabs (ts.tv_sec - atoll (up.c_str ())), 2) << up;
  struct timespec again;
  ASSERT_EQ (get_boot_time (&again), 0);
  EXPECT_EQ (again.tv_sec, ts.tv_sec);
}

namespace {

// num_processors (QUERY) with the two OpenMP variables set as given (null:
// unset), and what `nproc' says under the same environment.
void
expect_like_nproc (const char *threads, const char *limit)
{
  const char *vars[] = { "OMP_NUM_THREADS", "OMP_THREAD_LIMIT" };
  const char *vals[] = { threads, limit };
  for (int i = 0; i < 2; i++)
    if (vals[i])
      setenv (vars[i], vals[i], 1);
    else
      unsetenv (vars[i]);
  unsigned long ours = num_processors (NPROC_CURRENT_OVERRIDABLE);
  std::string theirs = command_line ("nproc");
  // The variables are removed, not put back to earlier values, so whatever the test program
  // inherited is gone after the first call.
  unsetenv ("OMP_NUM_THREADS");
  unsetenv ("OMP_THREAD_LIMIT");
  EXPECT_EQ (std::to_string (ours), theirs)
    << "OMP_NUM_THREADS=" << (threads ? threads : "(unset)")
    << " OMP_THREAD_LIMIT=" << (limit ? limit : "(unset)");
}

} // namespace

TEST (SysFacts, ProcessorsAgreeWithNproc)
{
  expect_like_nproc (nullptr, nullptr);
  // The cases cover blanks around a number, a comma-separated list, text before or after the
  // digits, a limit without a thread count, and a limit of zero.
  expect_like_nproc (" 4 ", "2");
  expect_like_nproc ("4,2", nullptr);
  expect_like_nproc ("x4", nullptr);
  expect_like_nproc ("3", nullptr);
  expect_like_nproc (nullptr, "1");
  expect_like_nproc ("\t2\n", "0");
  expect_like_nproc ("5 x", nullptr);

  // nproc obeys the OpenMP variables itself, so this comparison holds only while both are unset.
  EXPECT_EQ (std::to_string (num_processors (NPROC_CURRENT)), command_line ("nproc"));
  EXPECT_EQ (std::to_string (num_processors (NPROC_ALL)), command_line ("nproc --all"));

  setenv ("OMP_NUM_THREADS", " 4 ", 1);
  setenv ("OMP_THREAD_LIMIT", "2", 1);
  // The limit caps the request: 4 threads under a limit of 2 give 2.
  EXPECT_EQ (num_processors (NPROC_CURRENT_OVERRIDABLE), 2u);
  // Only query 2 listens to the environment.
  EXPECT_EQ (std::to_string (num_processors (NPROC_CURRENT)),
             command_line ("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"));
  setenv ("OMP_THREAD_LIMIT", "", 1);
  setenv ("OMP_NUM_THREADS", "4,2", 1);
  // Of the list 4,2 the first number counts, giving 4.
  EXPECT_EQ (num_processors (NPROC_CURRENT_OVERRIDABLE), 4u);
  unsetenv ("OMP_NUM_THREADS");
  unsetenv ("OMP_THREAD_LIMIT");
}

TEST (SysFacts, SignalNames)
{
  struct { const char *name; int num; } good[] = {
    { "TERM", 15 }, { "15", 15 }, { "ABRT", SIGABRT }, { "IOT", SIGABRT },
    { "HUP", 1 }, { "KILL", 9 }, { "USR1", SIGUSR1 }, { "CHLD", SIGCHLD },
    { "EXIT", 0 }, { "0", 0 }, { "31", 31 },
  };
  for (auto &g : good)
    {
      // A value that is no signal number, so a result that was never stored shows up.
      int n = 12345;
      EXPECT_EQ (str2sig (g.name, &n), 0) << g.name;
      EXPECT_EQ (n, g.num) << g.name;
    }
  // NSIG is one more than the highest signal number, which makes it the smallest number that must
  // be refused.
  std::string past_last = std::to_string (NSIG);
  const char *bad[] = { "SIGTERM", "term", "15x", "", " 15", "-1", "RTMIN",
                        past_last.c_str (), "99999999999999999999" };
  for (const char *b : bad)
    {
      int n = 12345;
      EXPECT_EQ (str2sig (b, &n), -1) << b;
      // Failure also stores -1 in the result; the earlier value does not survive.
      EXPECT_EQ (n, -1) << b;
    }

  char name[SIG2STR_MAX];
  ASSERT_EQ (sig2str (6, name), 0);
  EXPECT_STREQ (name, "ABRT");
  ASSERT_EQ (sig2str (0, name), 0);
  EXPECT_STREQ (name, "EXIT");
  // Unlike str2sig, a failing sig2str must leave its output alone, which the old text in the
  // buffer shows.
  strcpy (name, "keep");
  EXPECT_EQ (sig2str (NSIG + 5, name), -1);
  EXPECT_STREQ (name, "keep");

  // Every name in the table agrees with the shell's list of this system's
  // signals: `kill -l N' prints the name of N.
  for (int sig = 1; sig < 32; sig++)
    {
      if (sig2str (sig, name) != 0)
        continue;
      std::string shell = command_line ("bash -c 'kill -l " + std::to_string (sig) + "'");
      if (sig == SIGABRT || sig == SIGIO)
        continue;   // several names; ours is the first of the table
      EXPECT_EQ (name, shell) << sig;
      int back;
      // The name must also lead back to the number it came from.
      ASSERT_EQ (str2sig (name, &back), 0);
      EXPECT_EQ (back, sig);
    }
}

TEST (SysFacts, SignalDescriptions)
{
  EXPECT_STREQ (rpl_sigdescr_np (SIGTERM), "Terminated");
  EXPECT_STREQ (rpl_sigdescr_np (SIGFPE), "Arithmetic exception");
  EXPECT_STREQ (rpl_sigdescr_np (SIGCHLD), "Child stopped or exited");
  EXPECT_EQ (rpl_sigdescr_np (0), nullptr);
  EXPECT_EQ (rpl_sigdescr_np (32), nullptr);
  EXPECT_EQ (rpl_sigdescr_np (-1), nullptr);
  for (int sig = 1; sig <= 31; sig++)
    EXPECT_NE (rpl_sigdescr_np (sig), nullptr) << sig;
}

TEST (SysFacts, RandomBytes)
{
  // The C library's getrandom, with the flags callers pass.
  unsigned char a[32] = {}, b[32] = {};
  // With GRND_NONBLOCK the call fails instead of waiting when the kernel's random source is not
  // ready yet, and the test would stop here.
  ASSERT_EQ (getrandom (a, sizeof a, GRND_NONBLOCK), ssize_t (sizeof a));
  ASSERT_EQ (getrandom (b, sizeof b, 0), ssize_t (sizeof b));
  // Two independent draws of 32 bytes match with a chance of 1 in 2^256, so equality means the
  // bytes are not random.
  EXPECT_NE (memcmp (a, b, sizeof a), 0);
}
