// STOPGAP until the operating-system layer lands: the least signal
// handling, descriptor set-up and `sleep-for' that start-up, shut-down and
// batch scripts need.  Delete this file when the real ones are merged.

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
#include "command_loop/sysdep_stopgap.h"
#include "command_loop/tolva.h"

volatile sig_atomic_t pending_fatal_signal;
volatile sig_atomic_t pending_sigpipe;
bool stdout_error_signalled;
bool stderr_error_signalled;

// ---- Signals ----

// Termination signals do not run Lisp inside the handler: they are noted
// and the orderly exit runs at the next quit check.  A second one while
// the first still waits (a run stuck outside Lisp) ends the process at
// once, as does any when an orderly exit is not wanted or has failed.
static void
handle_fatal_signal (int sig)
{
  if (fatal_error_in_progress || pending_fatal_signal || !attempt_orderly_shutdown_on_fatal_signal)
    {
      signal (sig, SIG_DFL);
      raise (sig);
      return;
    }
  pending_fatal_signal = sig;
  pending_signals = true;
}

static void
handle_sigpipe (int)
{
  pending_sigpipe = 1;
  pending_signals = true;
}

void
init_signals (void)
{
  struct sigaction action;
  memset (&action, 0, sizeof action);
  sigemptyset (&action.sa_mask);
  // Interrupted system calls restart; the waits that must notice a signal
  // (sleeping, reading keys) use calls that are never restarted.
  action.sa_flags = SA_RESTART;
  action.sa_handler = handle_fatal_signal;
  for (int sig : { SIGHUP, SIGINT, SIGTERM })
    {
      // A hangup or interrupt that the parent ignores (nohup, a shell's
      // background job) stays ignored.
      struct sigaction old;
      if (sig != SIGTERM && sigaction (sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        continue;
      sigaction (sig, &action, nullptr);
    }
  action.sa_handler = handle_sigpipe;
  sigaction (SIGPIPE, &action, nullptr);
}

// ---- Standard descriptors ----

void
init_standard_fds (void)
{
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl (fd, F_GETFL) < 0 && errno == EBADF)
      {
        int nfd = open ("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (nfd != fd)
          abort ();
      }
}

void
tolva_perror (const char *message)
{
  int err = errno;
  const char *command = initial_argv && initial_argv[0] ? initial_argv[0] : "tolva";
  fprintf (stderr, "%s: %s: %s\n", command, message, strerror (err));
}

void
close_output_streams (void)
{
  if (close_stream (stdout) != 0)
    {
      // A broken pipe that already ended the run with a Lisp error is not
      // reported a second time, nor does it change the exit status.
      if (!(errno == EPIPE && stdout_error_signalled))
        {
          tolva_perror ("Write error to standard output");
          _exit (EXIT_FAILURE);
        }
    }
  if (close_stream (stderr) != 0 && !stderr_error_signalled)
    _exit (EXIT_FAILURE);
}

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
      if (thread_select (pselect, 0, nullptr, nullptr, nullptr, &left, nullptr) < 0
          && errno == EINTR)
        probably_quit ();
    }
  return Qnil;
}

void
syms_of_sysdep_stopgap (void)
{
  defsubr (&Ssleep_for);
}
