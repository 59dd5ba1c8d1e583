// An internal abort under a handler that someone else installed for
// SIGABRT (a sanitizer's, a fuzzer's): that handler runs, so that it can
// report the abort and keep the input that led to it.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "lisp_test.h"
#include "command_loop/tolva.h"

namespace {

void
report_abort (int)
{
  static const char text[] = "handler kept\n";
  ssize_t ignored = write (STDERR_FILENO, text, sizeof text - 1);
  (void) ignored;
  _exit (42);
}

// A handler that returns, as a tool's might.
void
note_abort (int)
{
  static const char text[] = "handler returned\n";
  ssize_t ignored = write (STDERR_FILENO, text, sizeof text - 1);
  (void) ignored;
}

void
install (void (*handler) (int))
{
  struct sigaction action;
  memset (&action, 0, sizeof action);
  sigemptyset (&action.sa_mask);
  action.sa_handler = handler;
  sigaction (SIGABRT, &action, nullptr);
}

TEST (FatalAbort, ForeignHandlerRunsAndTheRunStillEnds)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT ((install (report_abort), tolva_abort ()), ::testing::ExitedWithCode (42),
               "internal error, aborting\n(.|\n)*handler kept");
  EXPECT_EXIT ((install (note_abort), tolva_abort ()), ::testing::KilledBySignal (SIGABRT),
               "handler returned");
  // Without a handler the abort is the default one.
  EXPECT_EXIT ((install (SIG_DFL), tolva_abort ()), ::testing::KilledBySignal (SIGABRT),
               "internal error, aborting");
}

}   // namespace
