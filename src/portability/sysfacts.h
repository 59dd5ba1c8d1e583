// Small facts about the running system: when it booted, how many
// processors it has, and the names and descriptions of signals.
//
// Random bytes come from the C library's getrandom (<sys/random.h>), whose
// flags GRND_NONBLOCK (1) and GRND_RANDOM (2) are the ones callers use.
#pragma once

#include <ctime>

// The time the system booted: 0, or -1 when it cannot be found.  Once found
// it is remembered; a failure is retried on the next call.
int get_boot_time (struct timespec *boot_time);

enum nproc_query : int
{
  NPROC_ALL = 0,                   // processors configured
  NPROC_CURRENT = 1,               // processors this process may run on
  NPROC_CURRENT_OVERRIDABLE = 2,   // as 1, unless OMP_NUM_THREADS says otherwise
};

// A processor count of at least 1.  Query 2 honours OMP_NUM_THREADS and
// caps the result at OMP_THREAD_LIMIT.
unsigned long num_processors (nproc_query query);

// Longest signal name plus its NUL.
constexpr int SIG2STR_MAX = 8;

// The signal named NAME ("TERM", no "SIG" prefix) or written as a decimal
// number below NSIG: 0 with *SIGNUM set, or -1 with *SIGNUM -1.
int str2sig (const char *name, int *signum);

// The name of signal SIGNUM (the first of its names, so 6 is "ABRT"; 0 is
// "EXIT") copied into SIGNAME (SIG2STR_MAX bytes): 0, or -1 with SIGNAME
// untouched.
int sig2str (int signum, char *signame);

// A short description of signal SIGNUM 1..31, or null.
const char *rpl_sigdescr_np (int signum);
