// Reading one event: the order and the delays of timer_check, the quit
// exit from read_char's wait, the interrupt count that overrides
// `inhibit-quit', and the release of a held keyboard.

#include <gtest/gtest.h>

#include "command_loop/input_event.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_pending.h"
#include "command_loop/keyboard_read.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/keyboard_timer.h"
#include "lisp_eval/thread.h"
#include "os_services/process.h"
#include "portability/timespec.h"
#include "event_test_util.h"
#include "lisp_test.h"

// A timer handler that binds `rt--bound' and then, as a wait for input
// does, announces the wait with a quit requested.
lisp_value Fread_event_test_quit_at_wait (lisp_value timer);
DEFUN ("read-event-test-quit-at-wait", Fread_event_test_quit_at_wait,
       Sread_event_test_quit_at_wait, 1, 1, 0,
       doc: /* Bind `rt--bound', request a quit and start waiting for input.  */)
  (lisp_value timer)
{
  (void) timer;
  specbind (intern ("rt--bound"), intern ("inner"));
  Vquit_flag = Qt;
  struct timespec timeout = make_timespec (10, 0);
  set_waiting_for_input (&timeout);
  clear_waiting_for_input ();
  return intern ("not-left");
}

namespace {

// A timer vector for the time T (absolute, or a duration of idleness),
// whose function slot holds NAME.
lisp_value
rt_timer (struct timespec t, const char *name)
{
  lisp_value v = make_vector (10, Qnil);
  ASET (v, 1, make_int (t.tv_sec >> 16));
  ASET (v, 2, make_int (t.tv_sec & 0xffff));
  ASET (v, 3, make_int (t.tv_nsec / 1000));
  ASET (v, 8, make_int (t.tv_nsec % 1000 * 1000));
  ASET (v, 5, intern (name));
  return v;
}

double
rt_seconds (struct timespec t)
{
  return double (t.tv_sec) + t.tv_nsec / 1e9;
}

// Each test starts with no timers, not idle, no quit and an empty ring;
// the handler logs the function slot of each timer it runs.
class read_event : public ::testing::Test
{
protected:
  void SetUp () override
  {
    event_test::ensure_frame ();
    eval_string ("(progn (defvar rt--log nil) (setq rt--log nil) (defvar rt--bound 'outer)"
                 " (defalias 'internal-timer-start-idle (function (lambda () nil)))"
                 " (defalias 'timer-event-handler"
                 "   (function (lambda (tm) (setq rt--log (cons (aref tm 5) rt--log))))))");
    reset ();
  }
  void TearDown () override { reset (); }

  static void
  reset (void)
  {
    Vtimer_list = Qnil;
    Vtimer_idle_list = Qnil;
    pending_funcalls = Qnil;
    timer_stop_idle ();
    Vquit_flag = Qnil;
    Vinhibit_quit = Qnil;
    Vunread_command_events = Qnil;
    while (kbd_buffer_queued () > 0)
      kbd_buffer_get_event (nullptr, nullptr);
    unhold_keyboard_input ();
  }

  static lisp_value log () { return eval_string ("(reverse rt--log)"); }
};

// ---- timer_check ----

TEST_F (read_event, RipeOrdinaryTimerRunsBeforeALessOverdueIdleOne)
{
  struct timespec now = current_timespec ();
  Vtimer_list = list1 (rt_timer (timespec_sub (now, make_timespec (2, 0)), "ordinary"));
  Vtimer_idle_list = list1 (rt_timer (make_timespec (1, 0), "idle"));
  // Idle for 2 s: the idle timer is 1 s overdue, the ordinary one 2 s.
  timer_idleness_start_time = timespec_sub (now, make_timespec (2, 0));
  struct timespec next = timer_check ();
  EXPECT_EQ (event_test::printed (log ()), "(ordinary idle)");
  EXPECT_FALSE (timespec_valid_p (next));
  EXPECT_TRUE (EQ (AREF (XCAR (Vtimer_list), 0), Qt));
  EXPECT_TRUE (EQ (AREF (XCAR (Vtimer_idle_list), 0), Qt));
}

TEST_F (read_event, DelayIsTheSoonerOfOrdinaryAndIdleTimers)
{
  struct timespec now = current_timespec ();
  Vtimer_list = list1 (rt_timer (timespec_add (now, make_timespec (5, 0)), "ordinary"));
  Vtimer_idle_list = list1 (rt_timer (make_timespec (3, 0), "idle"));
  timer_idleness_start_time = now;
  double next = rt_seconds (timer_check ());
  EXPECT_GT (next, 2.5);
  EXPECT_LE (next, 3.0);
  EXPECT_TRUE (NILP (log ()));

  // Not idle: idle timers do not count.
  timer_stop_idle ();
  next = rt_seconds (timer_check ());
  EXPECT_GT (next, 4.5);
  EXPECT_LE (next, 5.0);
}

// Asking whether input waits, with timers run, runs the due ones first
// (and counts them, which tells the caller to show what they did).
TEST_F (read_event, PendingInputCheckRunsDueTimers)
{
  struct timespec now = current_timespec ();
  Vtimer_list = list2 (rt_timer (timespec_sub (now, make_timespec (1, 0)), "due"),
                       rt_timer (timespec_add (now, make_timespec (60, 0)), "later"));
  uintmax_t before = timers_run;
  EXPECT_FALSE (detect_input_pending_run_timers (true));
  EXPECT_EQ (event_test::printed (log ()), "(due)");
  EXPECT_EQ (timers_run, before + 1);

  Vtimer_list = list1 (rt_timer (timespec_sub (now, make_timespec (1, 0)), "from-lisp"));
  EXPECT_TRUE (NILP (eval_string ("(input-pending-p t)")));
  EXPECT_EQ (event_test::printed (log ()), "(due from-lisp)");
}

TEST_F (read_event, NoTimersGiveTheInvalidTime)
{
  EXPECT_FALSE (timespec_valid_p (timer_check ()));
  // Malformed entries are skipped the same way.
  Vtimer_list = list3 (make_fixnum (1), make_vector (3, Qnil),
                       rt_timer (make_timespec (0, 0), "x"));
  ASET (XCAR (XCDR (XCDR (Vtimer_list))), 2, Qnil);
  EXPECT_FALSE (timespec_valid_p (timer_check ()));
}

// With no timers to check, the calls queued for a check still run, and
// idle timers count only while idle.
TEST_F (read_event, QueuedCallsRunWithoutTimersAndIdleTimersWaitForIdleness)
{
  eval_string ("(defalias 'rt--queued (function (lambda (x) (setq rt--log (cons x rt--log)))))");
  pending_funcalls = list1 (Fcons (intern ("rt--queued"), list1 (intern ("first"))));
  EXPECT_FALSE (timespec_valid_p (timer_check ()));
  EXPECT_EQ (event_test::printed (log ()), "(first)");
  EXPECT_TRUE (NILP (pending_funcalls));

  Vtimer_idle_list = list1 (rt_timer (make_timespec (0, 0), "idle"));
  EXPECT_FALSE (timespec_valid_p (timer_check ()));
  EXPECT_EQ (event_test::printed (log ()), "(first)");
  timer_idleness_start_time = current_timespec ();
  timer_check ();
  EXPECT_EQ (event_test::printed (log ()), "(first idle)");
}

TEST_F (read_event, TimerReAddingItselfRunsOncePerCheck)
{
  eval_string ("(defalias 'timer-event-handler"
               "  (function (lambda (tm) (setq rt--log (cons 'ran rt--log)) (aset tm 0 nil)"
               "    (setq timer-list (cons tm (delq tm timer-list))))))");
  Vtimer_list = list1 (rt_timer (make_timespec (0, 0), "again"));
  timer_check ();
  EXPECT_EQ (event_test::printed (log ()), "(ran)");
  timer_check ();
  EXPECT_EQ (event_test::printed (log ()), "(ran ran)");
}

// The start of idleness hands the idle timers to the library once per
// idle period, and only when there are idle timers.
TEST_F (read_event, IdleStartCallsTheLibraryOnlyForIdleTimers)
{
  eval_string ("(defalias 'internal-timer-start-idle"
               "  (function (lambda () (setq rt--log (cons 'start-idle rt--log)))))");
  timer_start_idle ();
  EXPECT_TRUE (NILP (log ()));
  timer_stop_idle ();
  Vtimer_idle_list = list1 (rt_timer (make_timespec (1, 0), "idle"));
  timer_start_idle ();
  timer_start_idle ();
  EXPECT_EQ (event_test::printed (log ()), "(start-idle)");
  timer_stop_idle ();
  timer_start_idle ();
  EXPECT_EQ (event_test::printed (log ()), "(start-idle start-idle)");
}

// ---- The quit exit ----

// The wait is left by a quit requested from a timer, as C-g; with
// `inhibit-quit' the quit is not signalled as well.
TEST_F (read_event, QuitWhileWaitingReadsAsTheQuitCharacter)
{
  eval_string ("(defalias 'timer-event-handler (function (lambda (tm) (setq quit-flag t))))");
  for (bool inhibit : { true, false })
    {
      SCOPED_TRACE (inhibit ? "inhibit-quit t" : "inhibit-quit nil");
      Vtimer_list = list1 (rt_timer (make_timespec (0, 0), "q"));
      specpdl_ref count = SPECPDL_INDEX ();
      specbind (Qinhibit_quit, inhibit ? Qt : Qnil);
      specpdl_ref before = SPECPDL_INDEX ();
      struct timespec deadline = timespec_add (current_timespec (), make_timespec (30, 0));
      lisp_value ev = read_char (0, Qnil, Qt, nullptr, &deadline);
      // Taken at once: the next quit check would act on the flag.
      bool quit_requested = !NILP (Vquit_flag);
      Vquit_flag = Qnil;
      EXPECT_EQ (quit_requested, !inhibit);
      EXPECT_TRUE (EQ (ev, make_fixnum (7)));
      EXPECT_EQ (SPECPDL_INDEX ().bytes, before.bytes);
      EXPECT_FALSE (read_char_quit_target_p ());
      EXPECT_FALSE (current_thread->m_waiting_for_input);
      unbind_to (count, Qnil);
    }
}

// Announcing a wait with a quit requested leaves read_char's wait at once,
// unwinding what was bound meanwhile.
TEST_F (read_event, WaitAnnouncedWithQuitFlagLeavesAtOnce)
{
  defsubr (&Sread_event_test_quit_at_wait);
  eval_string ("(defalias 'timer-event-handler 'read-event-test-quit-at-wait)");
  Vtimer_list = list1 (rt_timer (make_timespec (0, 0), "q"));
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  struct timespec deadline = timespec_add (current_timespec (), make_timespec (30, 0));
  lisp_value ev = read_char (0, Qnil, Qt, nullptr, &deadline);
  EXPECT_EQ (event_test::printed (ev), "7");
  EXPECT_EQ (event_test::printed (eval_string ("rt--bound")), "outer");
  EXPECT_TRUE (NILP (Vquit_flag));
  unbind_to (count, Qnil);

  // Outside read_char's wait there is nowhere to go: the wait goes on.
  Vquit_flag = Qt;
  struct timespec timeout = make_timespec (1, 0);
  set_waiting_for_input (&timeout);
  bool waiting = current_thread->m_waiting_for_input;
  clear_waiting_for_input ();
  Vquit_flag = Qnil;
  EXPECT_TRUE (waiting);
  EXPECT_FALSE (current_thread->m_waiting_for_input);
}

TEST_F (read_event, ThirdInterruptInARowClearsInhibitQuit)
{
  // No quit check runs between the interrupts: the flags are read and
  // cleared before the next Lisp call.
  Vinhibit_quit = Qt;
  handle_interrupt (false);
  handle_interrupt (false);
  bool inhibited_after_two = EQ (Vinhibit_quit, Qt);
  bool flag_after_two = EQ (Vquit_flag, Qt);
  handle_interrupt (false);
  bool inhibited_after_three = !NILP (Vinhibit_quit);

  // A quit acted on in between starts the count again.
  Vinhibit_quit = Qt;
  Vquit_flag = Qnil;
  handle_interrupt (false);
  handle_interrupt (false);
  Vquit_flag = Qnil;
  handle_interrupt (false);
  handle_interrupt (false);
  bool inhibited_after_restart = EQ (Vinhibit_quit, Qt);
  Vquit_flag = Qnil;
  Vinhibit_quit = Qnil;
  EXPECT_TRUE (inhibited_after_two);
  EXPECT_TRUE (flag_after_two);
  EXPECT_FALSE (inhibited_after_three);
  EXPECT_TRUE (inhibited_after_restart);
}

// ---- Holding the keyboard ----

TEST_F (read_event, HeldKeyboardIsReleasedAtTheNextReadBelowAQuarter)
{
  for (int i = 0; i <= KBD_BUFFER_HOLD; i++)
    {
      input_event e = event_test::make_event (IEV_ASCII_KEY, 'a');
      kbd_buffer_store_event (&e);
    }
  ASSERT_TRUE (kbd_on_hold_p ());
  while (kbd_buffer_queued () > KBD_BUFFER_RELEASE)
    kbd_buffer_get_event (nullptr, nullptr);
  // Exactly a quarter queued at the read: still held.
  EXPECT_TRUE (kbd_on_hold_p ());
  kbd_buffer_get_event (nullptr, nullptr);
  EXPECT_EQ (kbd_buffer_queued (), KBD_BUFFER_RELEASE - 1);
  kbd_buffer_get_event (nullptr, nullptr);
  EXPECT_FALSE (kbd_on_hold_p ());
}

} // namespace
