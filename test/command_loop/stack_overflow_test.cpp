// A real overflow of the main thread's stack, in native code that
// evaluates nothing (so the evaluation's own guard never sees it): with
// `attempt-stack-overflow-recovery' it becomes a Lisp error at the next
// safe point, unwound like any other, and the stack's limit is given back;
// without, it ends the run.  Each overflow happens in a child process.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

#include "os_services/sysdep.h"
#include "lisp_test.h"

namespace {

// Recurse as deep native code does, passing a safe point at every level,
// until an error unwinds the recursion.  The counter shows that the
// unwinding ran the frames' destructors.
int so_frames_unwound;
// Never set: the recursion ends only by the error.
volatile bool so_stop;

struct so_frame_guard
{
  ~so_frame_guard () { so_frames_unwound++; }
};

__attribute__ ((noinline)) int
so_recurse (int depth)
{
  so_frame_guard guard;
  volatile char frame[512];
  frame[0] = char (depth);
  maybe_quit ();
  if (so_stop)
    return depth;
  return so_recurse (depth + 1) + frame[0];
}

// The soft limit of the stack, set to 8 MiB at most so that the reserve
// fits under the hard limit.
rlim_t
so_limit_stack (void)
{
  struct rlimit rl;
  getrlimit (RLIMIT_STACK, &rl);
  rlim_t wanted = rlim_t (8) << 20;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < wanted + (rlim_t (2) << 20))
    wanted = rl.rlim_max - (rlim_t (2) << 20);
  rl.rlim_cur = wanted;
  setrlimit (RLIMIT_STACK, &rl);
  return wanted;
}

[[noreturn]] void
so_overflow_and_report (void)
{
  init_signals ();
  rlim_t limit = so_limit_stack ();
  lisp_value err = catch_signal ([] { so_recurse (0); });
  // Lisp runs again once the stack is unwound, and its first safe point
  // takes the reserve back.
  lisp_value again = eval_string ("(condition-case nil (signal 'error nil) (error 'caught))");
  struct rlimit after;
  getrlimit (RLIMIT_STACK, &after);
  fprintf (stderr, "%s|%s|%s|%s\n", bytes_of (Fsymbol_name (Fcar (err))).c_str (),
           after.rlim_cur == limit ? "limit-back" : "limit-kept",
           so_frames_unwound > 1000 ? "unwound" : "not-unwound",
           bytes_of (Fsymbol_name (again)).c_str ());
  _exit (7);
}

}   // namespace

TEST (StackOverflowDeathTest, BecomesAnErrorThatUnwindsTheStack)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  attempt_stack_overflow_recovery = true;
  EXPECT_EXIT (so_overflow_and_report (), ::testing::ExitedWithCode (7),
               "^excessive-lisp-nesting\\|limit-back\\|unwound\\|caught\n$");
}

TEST (StackOverflowDeathTest, EndsTheRunWithoutRecovery)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  attempt_stack_overflow_recovery = false;
  EXPECT_EXIT (so_overflow_and_report (), ::testing::KilledBySignal (SIGSEGV), "");
  attempt_stack_overflow_recovery = true;
}
