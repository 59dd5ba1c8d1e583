// Native timers driven by SIGALRM (see atimer.h).

#include "os_services/atimer.h"

#include <csignal>
#include <cstring>
#include <sys/time.h>

#include "lisp_objects/lisp.h"
#include "os_services/sysdep.h"
#include "portability/timespec.h"
#include "command_loop/keyboard.h"

struct timespec (*atimer_clock) (void) = current_timespec;

// Active timers, earliest first; timers set aside by stop_other_atimers;
// records of finished timers, reused (records are never freed).
static atimer *atimers;
static atimer *stopped_atimers;
static atimer *free_atimers;

// Whether the interval timer is running, and for which expiration: the
// timer checks around every read of input turn the timers off and on, and
// a system call each time would cost more than the read.  The signal
// handler clears the flag, so an alarm that has gone off is armed afresh.
static volatile sig_atomic_t alarm_armed;
static struct timespec armed_expiration;

// Blocks the timer signals for the life of the scope.
struct atimer_signals_blocked
{
  sigset_t oldset;
  atimer_signals_blocked ()
  {
    sigset_t blocked;
    sigemptyset (&blocked);
    sigaddset (&blocked, SIGALRM);
    sigaddset (&blocked, SIGINT);
    pthread_sigmask (SIG_BLOCK, &blocked, &oldset);
  }
  ~atimer_signals_blocked () { pthread_sigmask (SIG_SETMASK, &oldset, nullptr); }
};

// Insert T before the first timer that is not due strictly before it, so
// that of equal times the newest runs first.
static void
schedule_atimer (atimer *t)
{
  atimer **link = &atimers;
  while (*link && timespec_cmp ((*link)->expiration, t->expiration) < 0)
    link = &(*link)->next;
  t->next = *link;
  *link = t;
}

// Arm the real-time interval timer for the first active timer, or raise
// the alarm at once when it is due already.
static void
set_alarm (void)
{
  if (!atimers)
    return;
  if (alarm_armed && timespec_cmp (armed_expiration, atimers->expiration) == 0)
    return;
  struct timespec now = atimer_clock ();
  if (timespec_cmp (atimers->expiration, now) <= 0)
    {
      raise (SIGALRM);
      return;
    }
  struct timespec left = timespec_sub (atimers->expiration, now);
  struct itimerval it;
  memset (&it, 0, sizeof it);
  it.it_value.tv_sec = left.tv_sec;
  // Rounded up: an alarm a little late finds the timer due.
  it.it_value.tv_usec = (left.tv_nsec + 999) / 1000;
  if (it.it_value.tv_usec >= 1000000)
    {
      it.it_value.tv_sec++;
      it.it_value.tv_usec -= 1000000;
    }
  alarm_armed = false;
  setitimer (ITIMER_REAL, &it, nullptr);
  armed_expiration = atimers->expiration;
  alarm_armed = true;
}

atimer *
start_atimer (atimer_kind type, struct timespec time, atimer_callback callback,
              void *client_data)
{
  atimer *t;
  {
    atimer_signals_blocked blocked;
    if (free_atimers)
      {
        t = free_atimers;
        free_atimers = t->next;
      }
    else
      t = static_cast<atimer *> (xmalloc (sizeof *t));
    memset (t, 0, sizeof *t);
    t->type = type;
    t->callback = callback;
    t->client_data = client_data;
    switch (type)
      {
      case atimer_kind::absolute:
        t->expiration = time;
        break;
      case atimer_kind::relative:
        t->expiration = timespec_add (atimer_clock (), time);
        break;
      case atimer_kind::continuous:
        t->expiration = timespec_add (atimer_clock (), time);
        t->interval = time;
        break;
      }
    schedule_atimer (t);
  }
  set_alarm ();
  return t;
}

// Unlink T from the list at *LIST; whether it was there.
static bool
unlink_atimer (atimer **list, atimer *t)
{
  for (atimer **link = list; *link; link = &(*link)->next)
    if (*link == t)
      {
        *link = t->next;
        return true;
      }
  return false;
}

void
cancel_atimer (atimer *timer)
{
  atimer_signals_blocked blocked;
  // An early alarm left behind finds nothing due and re-arms.
  if (unlink_atimer (&atimers, timer) || unlink_atimer (&stopped_atimers, timer))
    {
      timer->next = free_atimers;
      free_atimers = timer;
    }
}

void
stop_other_atimers (atimer *timer)
{
  atimer_signals_blocked blocked;
  if (timer && !unlink_atimer (&atimers, timer))
    timer = nullptr;
  if (atimers)
    {
      atimer *last = atimers;
      while (last->next)
        last = last->next;
      last->next = stopped_atimers;
      stopped_atimers = atimers;
    }
  atimers = timer;
  if (timer)
    timer->next = nullptr;
}

void
run_all_atimers (void)
{
  if (!stopped_atimers)
    return;
  atimer_signals_blocked blocked;
  atimer *active = atimers;
  atimers = stopped_atimers;
  stopped_atimers = nullptr;
  while (active)
    {
      atimer *next = active->next;
      schedule_atimer (active);
      active = next;
    }
}

void
do_pending_atimers (void)
{
  if (!atimers)
    return;
  atimer_signals_blocked blocked;
  struct timespec now = atimer_clock ();
  while (atimers && timespec_cmp (atimers->expiration, now) <= 0)
    {
      atimer *t = atimers;
      atimers = t->next;
      t->callback (t);
      if (t->type == atimer_kind::continuous)
        {
          // From the time this pass began: a late pass makes no burst.
          t->expiration = timespec_add (now, t->interval);
          schedule_atimer (t);
        }
      else
        {
          t->next = free_atimers;
          free_atimers = t;
        }
    }
  set_alarm ();
}

void
turn_on_atimers (bool on)
{
  if (on)
    set_alarm ();
  else if (alarm_armed)
    {
      struct itimerval off;
      memset (&off, 0, sizeof off);
      setitimer (ITIMER_REAL, &off, nullptr);
      alarm_armed = false;
    }
}

static void
handle_alarm_signal (int)
{
  alarm_armed = false;
  pending_signals = true;
}

static void
deliver_alarm_signal (int sig)
{
  deliver_process_signal (sig, handle_alarm_signal);
}

void
init_atimer (void)
{
  atimers = stopped_atimers = free_atimers = nullptr;
  struct sigaction action;
  tolva_sigaction_init (&action, deliver_alarm_signal);
  sigaction (SIGALRM, &action, nullptr);
}
