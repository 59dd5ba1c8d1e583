// Native timers, with a clock the test moves by hand.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/time.h>

#include "lisp_test.h"
#include "os_services/atimer.h"
#include "command_loop/tolva.h"
#include "frames_windows/frame.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp.h"

namespace {

struct timespec fake_now;

struct timespec
fake_clock (void)
{
  return fake_now;
}

struct timespec
secs (time_t s)
{
  return { s, 0 };
}

// The callbacks write the name of the timer (its client data) here.
std::string ran;

void
note_run (atimer *t)
{
  ran += static_cast<const char *> (t->client_data);
}

class Atimer : public ::testing::Test
{
protected:
  void SetUp () override
  {
    init_atimer ();
    atimer_clock = fake_clock;
    fake_now = secs (1000);
    ran.clear ();
    pending_signals = false;
  }
  void TearDown () override
  {
    turn_on_atimers (false);
    init_atimer ();
    pending_signals = false;
  }
  // Move the clock on by S seconds and run what is due.
  void advance (time_t s)
  {
    fake_now.tv_sec += s;
    do_pending_atimers ();
  }
};

} // namespace

// A relative timer of zero seconds raises the alarm at once; the callback
// waits for the pending-signal check.
TEST_F (Atimer, ZeroDelayRaisesTheAlarmAtOnce)
{
  start_atimer (atimer_kind::relative, secs (0), note_run, const_cast<char *> ("a"));
  EXPECT_TRUE (pending_signals);
  EXPECT_EQ (ran, "");
  do_pending_atimers ();
  EXPECT_EQ (ran, "a");
}

// Of two timers due at the same time, the one started later runs first.
TEST_F (Atimer, EqualTimesRunNewestFirst)
{
  start_atimer (atimer_kind::absolute, secs (1005), note_run, const_cast<char *> ("a"));
  start_atimer (atimer_kind::absolute, secs (1005), note_run, const_cast<char *> ("b"));
  start_atimer (atimer_kind::absolute, secs (1003), note_run, const_cast<char *> ("c"));
  advance (4);
  EXPECT_EQ (ran, "c");
  advance (1);
  EXPECT_EQ (ran, "cba");
}

// A continuous timer whose processing came late runs once and is next due
// one interval after that run began.
TEST_F (Atimer, LateContinuousTimerRunsOnce)
{
  atimer *t = start_atimer (atimer_kind::continuous, secs (2), note_run,
                            const_cast<char *> ("x"));
  advance (7);
  EXPECT_EQ (ran, "x");
  EXPECT_EQ (t->expiration.tv_sec, 1009);
  advance (1);
  EXPECT_EQ (ran, "x");
  advance (1);
  EXPECT_EQ (ran, "xx");
  cancel_atimer (t);
  advance (10);
  EXPECT_EQ (ran, "xx");
}

// Cancelling a stopped timer takes it off the stopped list; cancelling a
// timer on neither list does nothing; the record is reused.
TEST_F (Atimer, CancellingStoppedAndFinishedTimers)
{
  atimer *a = start_atimer (atimer_kind::relative, secs (1), note_run, const_cast<char *> ("a"));
  atimer *b = start_atimer (atimer_kind::relative, secs (2), note_run, const_cast<char *> ("b"));
  stop_other_atimers (a);
  cancel_atimer (b);
  run_all_atimers ();
  advance (3);
  EXPECT_EQ (ran, "a");
  // A has run and is on the free list: cancelling it again changes nothing.
  cancel_atimer (a);
  atimer *c = start_atimer (atimer_kind::relative, secs (1), note_run, const_cast<char *> ("c"));
  EXPECT_TRUE (c == a || c == b);
  advance (1);
  EXPECT_EQ (ran, "ac");
}

// Stopping the others with a timer that is not active stops every timer
// until run_all_atimers.
TEST_F (Atimer, StopWithAnInactiveTimerStopsAll)
{
  start_atimer (atimer_kind::relative, secs (1), note_run, const_cast<char *> ("a"));
  atimer *b = start_atimer (atimer_kind::relative, secs (2), note_run, const_cast<char *> ("b"));
  cancel_atimer (b);
  stop_other_atimers (b);
  advance (5);
  EXPECT_EQ (ran, "");
  run_all_atimers ();
  do_pending_atimers ();
  EXPECT_EQ (ran, "a");
}

// Whether the real-time interval timer is running.
static bool
interval_timer_running (void)
{
  struct itimerval it;
  getitimer (ITIMER_REAL, &it);
  return it.it_value.tv_sec != 0 || it.it_value.tv_usec != 0;
}

// Turning the timers off stops the interval timer and turning them on
// arms it again, however often either is asked; an alarm that went off
// leaves nothing armed, and the next turn on arms it afresh.
TEST_F (Atimer, TurningTimersOffAndOnArmsTheIntervalTimer)
{
  atimer *t = start_atimer (atimer_kind::relative, secs (5), note_run,
                            const_cast<char *> ("a"));
  EXPECT_TRUE (interval_timer_running ());
  turn_on_atimers (false);
  EXPECT_FALSE (interval_timer_running ());
  turn_on_atimers (false);
  EXPECT_FALSE (interval_timer_running ());
  turn_on_atimers (true);
  EXPECT_TRUE (interval_timer_running ());
  turn_on_atimers (true);
  EXPECT_TRUE (interval_timer_running ());

  // The kernel stops a one-shot timer when it fires, then the signal comes.
  struct itimerval off = {};
  setitimer (ITIMER_REAL, &off, nullptr);
  raise (SIGALRM);
  EXPECT_TRUE (pending_signals);
  turn_on_atimers (true);
  EXPECT_TRUE (interval_timer_running ());

  cancel_atimer (t);
  turn_on_atimers (false);
  EXPECT_FALSE (interval_timer_running ());
  EXPECT_EQ (ran, "");
}

// Only a window-system frame can show the busy cursor: with none, starting
// it arms no timer, and a command however long shows nothing.
TEST_F (Atimer, TheBusyCursorArmsNothingWithoutAWindowSystemFrame)
{
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    ASSERT_FALSE (FRAME_WINDOW_P (XFRAME (XCAR (tail))));
  turn_on_atimers (false);
  start_hourglass ();
  EXPECT_FALSE (interval_timer_running ());
  advance (100);
  EXPECT_FALSE (hourglass_shown_p);
  cancel_hourglass ();
  EXPECT_FALSE (interval_timer_running ());
}
