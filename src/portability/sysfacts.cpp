// Small facts about the running system.

#include "portability/sysfacts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>
#include <utmpx.h>

// ---- Boot time ----

static struct timespec boot_time_cache;
// True once boot_time_cache holds a real answer. Nothing here resets it, so the first source to
// succeed settles the value for the rest of the process.
static bool boot_time_found;

// The kernel's record: the "btime" line of /proc/stat, in whole seconds.
static bool
boot_time_from_proc (struct timespec *ts)
{
  FILE *f = fopen ("/proc/stat", "re");
  if (!f)
    return false;
  char line[256];
  bool found = false;
  // A line longer than the buffer arrives in several pieces. That does no harm here, since a piece
  // counts only when it begins with "btime" and a positive number.
  while (!found && fgets (line, sizeof line, f))
    {
      long long secs;
      if (sscanf (line, "btime %lld", &secs) == 1 && secs > 0)
        {
          ts->tv_sec = secs;
          ts->tv_nsec = 0;
          found = true;
        }
    }
  fclose (f);
  return found;
}

// The last boot record of the login records.
static bool
boot_time_from_login_records (struct timespec *ts)
{
  bool found = false;
  setutxent ();
  // There is no early exit on a match: each later boot record overwrites the one before, which is
  // how the last one wins.
  while (const struct utmpx *u = getutxent ())
    if (u->ut_type == BOOT_TIME && u->ut_tv.tv_sec != 0)
      {
        ts->tv_sec = u->ut_tv.tv_sec;
        // Login records carry microseconds, so 250000 becomes 250000000 nanoseconds.
        ts->tv_nsec = u->ut_tv.tv_usec * 1000;
        found = true;
      }
  endutxent ();
  return found;
}

// Now less the time since boot.
static bool
boot_time_from_clocks (struct timespec *ts)
{
  struct timespec now, up;
  // CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC leaves out on Linux;
  // without it the result would be too late by the time asleep.
  if (clock_gettime (CLOCK_REALTIME, &now) != 0 || clock_gettime (CLOCK_BOOTTIME, &up) != 0)
    return false;
  ts->tv_sec = now.tv_sec - up.tv_sec;
  ts->tv_nsec = now.tv_nsec - up.tv_nsec;
  // Borrow a second when the nanoseconds go negative: 1000.2 s less 300.5 s first gives 700 s and
  // -300000000 ns, then 699 s and 700000000 ns.
  if (ts->tv_nsec < 0)
    {
      ts->tv_nsec += 1000000000;
      ts->tv_sec--;
    }
  return ts->tv_sec > 0;
}

int
get_boot_time (struct timespec *boot_time)
{
  if (!boot_time_found)
    {
      // The kernel's value first: inside a container the login records,
      // when there are any, tell when the container started.
      struct timespec ts;
      // The sources run in order and stop at the first success. They fill a local value because
      // the clock method can write a result and still fail; the cache must not receive that.
      if (boot_time_from_proc (&ts) || boot_time_from_login_records (&ts)
          || boot_time_from_clocks (&ts))
        {
          boot_time_cache = ts;
          boot_time_found = true;
        }
    }
  if (!boot_time_found)
    return -1;
  *boot_time = boot_time_cache;
  return 0;
}

// ---- Processors ----

// The value of an OpenMP thread-count variable: leading white space, an
// unsigned decimal, then only white space up to the end or a comma.
// Anything else, or an absent variable, is 0.
static unsigned long
parse_omp_threads (const char *s)
{
  if (!s)
    return 0;
  // The test of *s is needed because strchr also finds the terminating NUL, so without it the scan
  // would run past the end of the string.
  while (*s && strchr (" \t\n\v\f\r", *s))
    s++;
  // Requiring a digit here turns away signs, which strtoul would accept: "-3" gives 0 instead of a
  // huge unsigned value.
  if (!isdigit (static_cast<unsigned char> (*s)))
    return 0;
  char *end;
  // strtoul does not clear errno on success, so an old ERANGE would otherwise look like an
  // overflow.
  errno = 0;
  unsigned long value = strtoul (s, &end, 10);
  if (errno == ERANGE)
    value = ULONG_MAX;
  while (*end && strchr (" \t\n\v\f\r", *end))
    end++;
  // For example "4,2" gives 4 and "8 " gives 8, while "4x" gives 0, the same as an unset variable.
  return *end == '\0' || *end == ',' ? value : 0;
}

static unsigned long
num_processors_ignoring_omp (nproc_query query)
{
  if (query == NPROC_CURRENT)
    {
      // The processors this process may use, as the scheduler sees them.
      cpu_set_t set;
      // If the affinity mask cannot be read or is empty, control falls through to the count of
      // online processors below.
      if (sched_getaffinity (0, sizeof set, &set) == 0)
        {
          int n = CPU_COUNT (&set);
          if (n > 0)
            return n;
        }
    }
  long n = sysconf (query == NPROC_ALL ? _SC_NPROCESSORS_CONF : _SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell; callers still get at least 1.
  return n > 0 ? n : 1;
}

unsigned long
num_processors (nproc_query query)
{
  unsigned long limit = ULONG_MAX;
  if (query == NPROC_CURRENT_OVERRIDABLE)
    {
      unsigned long threads = parse_omp_threads (getenv ("OMP_NUM_THREADS"));
      unsigned long env_limit = parse_omp_threads (getenv ("OMP_THREAD_LIMIT"));
      // Zero stands for absent or malformed, so the limit then stays at ULONG_MAX and caps
      // nothing.
      if (env_limit > 0)
        limit = env_limit;
      // A requested thread count is taken without looking at the real processors: 8 threads with a
      // limit of 4 give 4, even on a machine with 2.
      if (threads > 0)
        return std::min (threads, limit);
      // Without a usable thread count, go on as for NPROC_CURRENT, which selects the affinity
      // branch. The limit still applies: 16 usable processors with a limit of 4 give 4.
      query = NPROC_CURRENT;
    }
  return std::min (num_processors_ignoring_omp (query), limit);
}

// ---- Signal names ----

namespace {

struct numname
{
  int num;
  // Stored inline, so a table name too long for SIG2STR_MAX fails to compile. That bounds the
  // strcpy in sig2str.
  char name[SIG2STR_MAX];
};

// In lookup order: sig2str gives the first name of a number.
constexpr numname numname_table[] = {
  { SIGHUP, "HUP" }, { SIGINT, "INT" }, { SIGQUIT, "QUIT" }, { SIGILL, "ILL" },
  { SIGTRAP, "TRAP" }, { SIGABRT, "ABRT" }, { SIGFPE, "FPE" }, { SIGKILL, "KILL" },
  { SIGSEGV, "SEGV" }, { SIGBUS, "BUS" }, { SIGPIPE, "PIPE" }, { SIGALRM, "ALRM" },
  { SIGTERM, "TERM" }, { SIGUSR1, "USR1" }, { SIGUSR2, "USR2" }, { SIGCHLD, "CHLD" },
  { SIGURG, "URG" }, { SIGSTOP, "STOP" }, { SIGTSTP, "TSTP" }, { SIGCONT, "CONT" },
  { SIGTTIN, "TTIN" }, { SIGTTOU, "TTOU" }, { SIGSYS, "SYS" }, { SIGVTALRM, "VTALRM" },
  { SIGPROF, "PROF" }, { SIGXCPU, "XCPU" }, { SIGXFSZ, "XFSZ" }, { SIGIOT, "IOT" },
#ifdef SIGEMT
  { SIGEMT, "EMT" },
#endif
  { SIGWINCH, "WINCH" },
#ifdef SIGINFO
  { SIGINFO, "INFO" },
#endif
  { SIGIO, "IO" },
#ifdef SIGSTKFLT
  { SIGSTKFLT, "STKFLT" },
#endif
#ifdef SIGPWR
  { SIGPWR, "PWR" },
#endif
  { 0, "EXIT" },
};

} // namespace

int
str2sig (const char *name, int *signum)
{
  if (isdigit (static_cast<unsigned char> (*name)))
    {
      char *end;
      errno = 0;
      long n = strtol (name, &end, 10);
      // The whole string must be a number, so "9x" fails. A number in range is accepted even if
      // the table has no name for it.
      if (!*end && errno == 0 && 0 <= n && n < NSIG)
        {
          *signum = int (n);
          return 0;
        }
    }
  else
    for (const numname &e : numname_table)
      if (strcmp (e.name, name) == 0)
        {
          *signum = e.num;
          return 0;
        }
  *signum = -1;
  return -1;
}

// Scans the table from the top, so where two names share a number the earlier entry hides the
// later. "IOT" is therefore understood by str2sig, yet its number comes back as "ABRT".
int
sig2str (int signum, char *signame)
{
  for (const numname &e : numname_table)
    if (e.num == signum)
      {
        strcpy (signame, e.name);
        return 0;
      }
  return -1;
}

// ---- Signal descriptions ----

namespace {

struct sigdescr
{
  int num;
  const char *text;
};

// Entries are found by number, not by position, so their order is free and signals a platform
// lacks can be left out.
constexpr sigdescr sigdescr_table[] = {
  { SIGHUP, "Hangup" },
  { SIGINT, "Interrupt" },
  { SIGQUIT, "Quit" },
  { SIGILL, "Illegal instruction" },
  { SIGTRAP, "Trace/breakpoint trap" },
  { SIGABRT, "Aborted" },
#ifdef SIGEMT
  { SIGEMT, "Instruction emulation needed" },
#endif
  { SIGFPE, "Arithmetic exception" },
  { SIGKILL, "Killed" },
  { SIGBUS, "Bus error" },
  { SIGSEGV, "Segmentation fault" },
  { SIGSYS, "Bad system call" },
  { SIGPIPE, "Broken pipe" },
  { SIGALRM, "Alarm clock" },
  { SIGTERM, "Terminated" },
  { SIGUSR1, "User defined signal 1" },
  { SIGUSR2, "User defined signal 2" },
  { SIGCHLD, "Child stopped or exited" },
  { SIGURG, "Urgent I/O condition" },
  { SIGSTOP, "Stopped (signal)" },
  { SIGTSTP, "Stopped" },
  { SIGCONT, "Continued" },
  { SIGTTIN, "Stopped (tty input)" },
  { SIGTTOU, "Stopped (tty output)" },
  { SIGIO, "I/O possible" },
  { SIGXCPU, "CPU time limit exceeded" },
  { SIGXFSZ, "File size limit exceeded" },
  { SIGVTALRM, "Virtual timer expired" },
  { SIGPROF, "Profiling timer expired" },
  { SIGWINCH, "Window size changed" },
#ifdef SIGINFO
  { SIGINFO, "Information request" },
#endif
#ifdef SIGSTKFLT
  { SIGSTKFLT, "Stack fault" },
#endif
#ifdef SIGPWR
  { SIGPWR, "Power failure" },
#endif
};

} // namespace

const char *
rpl_sigdescr_np (int signum)
{
  // Signal 0 and the real-time signals are turned away here. A number within the range but without
  // an entry also ends in null, after the loop.
  if (signum < 1 || signum > 31)
    return nullptr;
  for (const sigdescr &d : sigdescr_table)
    if (d.num == signum)
      return d.text;
  return nullptr;
}
