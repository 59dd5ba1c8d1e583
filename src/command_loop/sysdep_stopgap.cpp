// STOPGAP until the wait loop of the process layer lands: `sleep-for'.
// Delete this file when the real one is merged.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>

#include "lisp_objects/lisp.h"
#include "portability/file_ops.h"
#include "portability/timespec.h"
#include "lisp_eval/thread.h"
#include "command_loop/tolva.h"
#include "command_loop/keyboard.h"
#include "os_services/sysdep.h"

// ---- Sleeping ----

DEFUN ("sleep-for", Fsleep_for, Ssleep_for, 1, 2, 0,
       doc: /* Pause, without updating display, for SECONDS seconds.
SECONDS may be a floating-point value, meaning that you can wait for a
fraction of a second.  Optional second arg MILLISECONDS specifies an
additional wait period, in milliseconds.  */)
  (lisp_value seconds, lisp_value milliseconds)
{
  double duration;
  if (FIXNUMP (seconds))
    duration = double (XFIXNUM (seconds));
  else if (FLOATP (seconds))
    duration = XFLOAT_DATA (seconds);
  else
    wrong_type_argument (Qnumberp, seconds);
  if (!NILP (milliseconds))
    {
      CHECK_FIXNUM (milliseconds);
      duration += XFIXNUM (milliseconds) / 1000.0;
    }
  if (!(duration > 0))
    return Qnil;

  struct timespec deadline;
  clock_gettime (CLOCK_MONOTONIC, &deadline);
  // A wait too long to represent is as good as forever.
  double whole = std::floor (duration);
  time_t secs = whole < 1e15 ? time_t (whole) : time_t (1e15);
  deadline.tv_sec += secs;
  deadline.tv_nsec += long ((duration - whole) * 1e9);
  if (deadline.tv_nsec >= 1000000000)
    {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000;
    }
  // Other Lisp threads run meanwhile.
  for (;;)
    {
      struct timespec now;
      clock_gettime (CLOCK_MONOTONIC, &now);
      struct timespec left = timespec_sub (deadline, now);
      if (left.tv_sec < 0)
        break;
      // A signal that came before the wait is seen here; one that comes
      // later stays blocked until pselect opens the mask, and ends it.
      sigset_t oldset;
      block_termination_signals (&oldset);
      bool pending = pending_signals;
      int result = 0;
      if (!pending)
        result = thread_select (pselect, 0, nullptr, nullptr, nullptr, &left, &oldset);
      int err = errno;
      restore_signal_mask (&oldset);
      if (pending || (result < 0 && err == EINTR))
        probably_quit ();
    }
  return Qnil;
}

void
syms_of_sysdep_stopgap (void)
{
  defsubr (&Ssleep_for);
}
