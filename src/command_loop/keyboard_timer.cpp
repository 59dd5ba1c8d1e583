// Lisp timers run from the command loop.  `timer-list' (absolute times)
// and `timer-idle-list' (durations of idleness) are kept by Lisp code;
// timer_check runs whatever is due, in time order across both lists, and
// says how long the caller may wait before the next one is due.  Also the
// idle clock that read_char starts and stops, and periodic input polling.

#include "command_loop/keyboard_timer.h"

#include <algorithm>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_pending.h"
#include "lisp_eval/thread.h"
#include "lisp_library/timefns.h"
#include "lisp_objects/arith.h"
#include "lisp_objects/lisp.h"
#include "os_services/atimer.h"
#include "portability/timespec.h"

uintmax_t timers_run;
struct timespec timer_idleness_start_time = { 0, -1 };
static struct timespec timer_last_idleness_start_time = { 0, -1 };

// ---- The idle clock ----

void
timer_start_idle (void)
{
  if (timespec_valid_p (timer_idleness_start_time))
    return;
  timer_idleness_start_time = current_timespec ();
  timer_last_idleness_start_time = timer_idleness_start_time;
  // A run without the Lisp library reads keys all the same; without idle
  // timers there is nothing to make eligible, and every read of an event
  // comes here.
  if (CONSP (Vtimer_idle_list) && !NILP (Ffboundp (Qinternal_timer_start_idle)))
    call0 (Qinternal_timer_start_idle);
}

void
timer_stop_idle (void)
{
  timer_idleness_start_time = invalid_timespec ();
}

void
timer_resume_idle (void)
{
  if (!timespec_valid_p (timer_idleness_start_time))
    timer_idleness_start_time = timer_last_idleness_start_time;
}

// ---- Running timers ----

// The time of TIMER, when it is a timer vector not yet triggered whose time
// converts; else an invalid time.
static struct timespec
timer_due_time (lisp_value timer)
{
  if (!VECTORP (timer) || ASIZE (timer) != 10 || !NILP (AREF (timer, 0))
      || !INTEGERP (AREF (timer, 2)))
    return invalid_timespec ();
  return list4_to_timespec (AREF (timer, 1), AREF (timer, 2), AREF (timer, 3), AREF (timer, 8));
}

// Restore `deactivate-mark' after a timer: a timer's edits must not
// deactivate the mark of the command that the user is in.
static void
restore_deactivate_mark (lisp_value value)
{
  Vdeactivate_mark = value;
}

// Run the Lisp handler for TIMER.
static void
run_timer (lisp_value timer)
{
  ASET (timer, 0, Qt);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (restore_deactivate_mark, Vdeactivate_mark);
  specbind (Qinhibit_quit, Qt);
  call1 (Qtimer_event_handler, timer);
  timers_run++;
  unbind_to (count, Qnil);
}

// Run the calls queued by code that cannot call Lisp; an error in one is
// logged and the others still run.
static void
run_pending_funcalls (void)
{
  while (CONSP (pending_funcalls))
    {
      lisp_value call = XCAR (pending_funcalls);
      pending_funcalls = XCDR (pending_funcalls);
      lisp_value args[] = { Qapply, Fcar (call), Fcdr (call) };
      safe_funcall (3, args);
    }
}

// One pass over TIMERS and IDLE_TIMERS, from their heads: run the first
// ripe timer and return zero, or return the delay until the first one is
// due, or an invalid time when both lists run out.  Each pass walks the
// lists again, since the timer run last may have been rescheduled in
// place: it then gives the delay to its next run.  A timer that ran and
// was not rescheduled keeps its triggered flag and is passed over.  RAN
// lists the timers run by this check: one due again already (its
// function takes longer than its interval) waits for the next check, so
// that the caller's wait still sees input and ends in time.
static struct timespec
timer_check_2 (lisp_value timers, lisp_value idle_timers, lisp_value &ran)
{
  run_pending_funcalls ();
  if (!CONSP (timers) && !CONSP (idle_timers))
    return invalid_timespec ();
  struct timespec now = current_timespec ();
  struct timespec idleness = (timespec_valid_p (timer_idleness_start_time)
                              ? timespec_sub (now, timer_idleness_start_time)
                              : make_timespec (0, 0));
  while (CONSP (timers) || CONSP (idle_timers))
    {
      struct timespec t_time = invalid_timespec (), i_time = invalid_timespec ();
      if (CONSP (timers))
        {
          t_time = timer_due_time (XCAR (timers));
          if (!timespec_valid_p (t_time))
            {
              timers = XCDR (timers);
              continue;
            }
        }
      if (CONSP (idle_timers))
        {
          i_time = timer_due_time (XCAR (idle_timers));
          if (!timespec_valid_p (i_time))
            {
              idle_timers = XCDR (idle_timers);
              continue;
            }
        }
      bool t_ripe = false, i_ripe = false;
      struct timespec t_diff = {}, i_diff = {};
      if (CONSP (timers))
        {
          t_ripe = timespec_cmp (t_time, now) <= 0;
          t_diff = t_ripe ? timespec_sub (now, t_time) : timespec_sub (t_time, now);
        }
      if (CONSP (idle_timers))
        {
          i_ripe = timespec_cmp (i_time, idleness) <= 0;
          i_diff = i_ripe ? timespec_sub (idleness, i_time) : timespec_sub (i_time, idleness);
        }
      // The more overdue ripe timer first, else the one due sooner; a tie
      // goes to the idle timer.
      bool ordinary
        = (CONSP (timers)
           && (!CONSP (idle_timers) || (t_ripe && !i_ripe)
               || (t_ripe == i_ripe
                   && (t_ripe ? timespec_cmp (i_diff, t_diff) < 0
                              : timespec_cmp (t_diff, i_diff) < 0))));
      lisp_value &list = ordinary ? timers : idle_timers;
      lisp_value chosen = XCAR (list);
      list = XCDR (list);
      if (!(ordinary ? t_ripe : i_ripe))
        return ordinary ? t_diff : i_diff;
      if (NILP (AREF (chosen, 0)))
        {
          if (!NILP (Fmemq (chosen, ran)))
            return make_timespec (0, 1);
          ran = Fcons (chosen, ran);
          run_timer (chosen);
          return make_timespec (0, 0);
        }
    }
  return invalid_timespec ();
}

static void
turn_atimers_on (void)
{
  turn_on_atimers (true);
}

struct timespec
timer_check (void)
{
  // Nothing queued, no timer that can be due and no signal waiting for
  // the unblocking below to handle it: every read of an event asks, so
  // the answer costs no copies and no unwinding.
  if (NILP (pending_funcalls) && NILP (Vtimer_list) && !pending_signals
      && (NILP (Vtimer_idle_list) || !timespec_valid_p (timer_idleness_start_time)))
    return invalid_timespec ();

  // A timer's Lisp may signal, and so may the signal work done when input
  // is unblocked: the wait that runs timers is not inside its select yet,
  // whatever its flag says.
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_int (set_waiting_for_input_flag, current_thread->m_waiting_for_input);
  current_thread->m_waiting_for_input = false;

  lisp_value timers, idle_timers;
  {
    // A read of signal-driven input cannot run Lisp between the copies.
    specpdl_ref inner = SPECPDL_INDEX ();
    // A list that cannot be copied signals: the unwinding lets go.
    specbind (Qinhibit_quit, Qt);
    block_input ();
    record_unwind_protect_void (unblock_input);
    turn_on_atimers (false);
    record_unwind_protect_void (turn_atimers_on);
    timers = Fcopy_sequence (Vtimer_list);
    idle_timers = (timespec_valid_p (timer_idleness_start_time)
                   ? Fcopy_sequence (Vtimer_idle_list) : Qnil);
    unbind_to (inner, Qnil);
  }
  struct timespec next;
  lisp_value ran = Qnil;
  do
    next = timer_check_2 (timers, idle_timers, ran);
  while (next.tv_sec == 0 && next.tv_nsec == 0);
  unbind_to (count, Qnil);
  return next;
}

DEFUN ("current-idle-time", Fcurrent_idle_time, Scurrent_idle_time, 0, 0, 0,
       doc: /* Return the current length of Tolva idleness, or nil.
The value when Tolva is idle is a Lisp timestamp in the style of
`current-time'.

The value when Tolva is not idle is nil.

If the value is a list of four integers, the first three integers
are like the values of `current-time', and the fourth is microseconds
times 1000000 plus picoseconds.  */)
  (void)
{
  if (!timespec_valid_p (timer_idleness_start_time))
    return Qnil;
  return make_lisp_time (timespec_sub (current_timespec (), timer_idleness_start_time));
}

// ---- Polling ----

int poll_suppress_count;
static atimer *poll_timer;
// The value of `polling-period' the poll timer was made with.
static lisp_value poll_timer_time;

// The poll timer's callback: ask for input to be read at the next safe
// point.
static void
poll_for_input (atimer *)
{
  if (poll_suppress_count == 0)
    pending_signals = true;
}

void
start_polling (void)
{
  if (interrupt_input)
    return;
  turn_on_atimers (true);
  if (NUMBERP (Vpolling_period)
      && (!poll_timer || NILP (Fequal (Vpolling_period, poll_timer_time))))
    {
      if (poll_timer)
        cancel_atimer (poll_timer);
      struct timespec interval = dtotimespec (extract_float (Vpolling_period));
      poll_timer = start_atimer (atimer_kind::continuous, interval, poll_for_input, nullptr);
      poll_timer_time = Vpolling_period;
    }
  poll_suppress_count--;
}

void
stop_polling (void)
{
  if (interrupt_input)
    return;
  poll_suppress_count++;
}

void
set_poll_suppress_count (int count)
{
  if (count == 0 && poll_suppress_count != 0)
    {
      poll_suppress_count = 1;
      start_polling ();
    }
  else if (count != 0 && poll_suppress_count == 0)
    stop_polling ();
  poll_suppress_count = count;
}

void
bind_polling_period (int n)
{
  if (interrupt_input)
    return;
  lisp_value period = Vpolling_period;
  bool bind;
  lisp_value value = period;
  if (FIXNUMP (period))
    bind = true, value = make_fixnum (std::max<intmax_t> (XFIXNUM (period), n));
  else if (FLOATP (period))
    bind = true, value = XFLOAT_DATA (period) < n ? make_fixnum (n) : period;
  else
    bind = false;
  if (!bind)
    return;
  stop_other_atimers (poll_timer);
  stop_polling ();
  specbind (Qpolling_period, value);
  start_polling ();
}

void
init_keyboard_timer (void)
{
  poll_timer = nullptr;
  timer_idleness_start_time = invalid_timespec ();
  timer_last_idleness_start_time = invalid_timespec ();
}

void
syms_of_keyboard_timer (void)
{
  DEFSYM (Qtimer_event_handler, "timer-event-handler");
  DEFSYM (Qinternal_timer_start_idle, "internal-timer-start-idle");
  DEFSYM (Qpolling_period, "polling-period");
  DEFSYM (Qapply, "apply");

  poll_timer_time = Qnil;
  staticpro (&poll_timer_time);

  defsubr (&Scurrent_idle_time);
}
