// Signals to processes: interrupting, killing, stopping and continuing a
// child (through the terminal's special characters when asked to signal
// the terminal's foreground group), `signal-process', and the coding
// systems of a process.

#include "os_services/process_record.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "lisp_objects/pdumper.h"
#include "redisplay_output/redisplay.h"
#include "lisp_objects/bignum.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "portability/sysfacts.h"
#include "portability/unique_fd.h"

// ---- Sending signals ----

// The foreground process group of the terminal P reads from, asked of its
// descriptor and else of its terminal's name; -1 when unknown (a pipe).
static pid_t
foreground_group (const lisp_process *p)
{
  pid_t fg = -1;
  if (ioctl (p->infd, TIOCGPGRP, &fg) == 0)
    return fg;
  fg = -1;
  if (STRINGP (p->tty_name))
    {
      unique_fd fd (tolva_open (SSDATA (p->tty_name), O_RDONLY, 0));
      if (fd.get () >= 0 && ioctl (fd.get (), TIOCGPGRP, &fg) < 0)
        fg = -1;
    }
  return fg;
}

// PROCESS through get_process, which must be a subprocess still reading.
static lisp_process *
live_subprocess (lisp_value process)
{
  lisp_process *p = XPROCESS (get_process (process));
  if (!process_is_child (p))
    error ("Process %s is not a subprocess", SDATA (p->name));
  if (p->infd < 0)
    error ("Process %s is not active", SDATA (p->name));
  return p;
}

void
process_send_signal (lisp_value process, int signo, lisp_value current_group, bool nomsg)
{
  process = get_process (process);
  lisp_process *p = live_subprocess (process);

  pid_t gid = p->pid;
  if (!NILP (current_group) && p->pty_in)
    {
      struct termios t;
      int special = -1;
      if (tcgetattr (p->infd, &t) == 0)
        {
          if (signo == SIGINT)
            special = t.c_cc[VINTR];
          else if (signo == SIGQUIT)
            special = t.c_cc[VQUIT];
          else if (signo == SIGTSTP)
            special = t.c_cc[VSUSP];
        }
      if (special >= 0 && special != _POSIX_VDISABLE)
        {
          char c = char (special);
          send_process (process, &c, 1, Qnil);
          return;
        }
      pid_t fg = foreground_group (p);
      gid = fg > 0 ? fg : p->pid;
      if (EQ (current_group, Qlambda) && gid == p->pid)
        return;
    }

  if (signo == SIGCONT)
    {
      p->raw_status_new = false;
      p->status = Qrun;
      note_status_change (p);
      if (!nomsg)
        {
          status_notify (Qnil, Qnil);
          redisplay_preserve_echo_area (13);
        }
    }

  // Children run in a session of their own, so their process group is
  // orphaned, and the system discards a terminal stop sent to such a
  // group: stop it for good.
  if (signo == SIGTSTP)
    signo = SIGSTOP;

  // A child the handler reaped is known dead before its number, free
  // again, could be signalled.
  sync_child_statuses ();
  sigset_t oldset;
  block_child_signal (&oldset);
  if (p->alive)
    kill (-gid, signo);
  unblock_child_signal (&oldset);
}

DEFUN ("process-running-child-p", Fprocess_running_child_p, Sprocess_running_child_p, 0, 1, 0,
       doc: /* Return non-nil if PROCESS has given the terminal to a child.
Nil when PROCESS itself is in the foreground of its terminal; otherwise
the foreground process group's id, or t when it cannot be learned.  */)
  (lisp_value process)
{
  lisp_process *p = live_subprocess (process);
  pid_t fg = foreground_group (p);
  if (fg < 0)
    return Qt;
  if (fg == p->pid)
    return Qnil;
  return make_int (fg);
}

DEFUN ("set-process-window-size", Fset_process_window_size, Sset_process_window_size, 3, 3, 0,
       doc: /* Tell PROCESS that it has logical window size HEIGHT and WIDTH.
Return t when the size was set, nil otherwise (a connection, a closed
process, or input that is not a terminal).  */)
  (lisp_value process, lisp_value height, lisp_value width)
{
  CHECK_PROCESS (process);
  // The kernel's window size holds 16-bit counts.
  constexpr intmax_t MAX_TERMINAL_CELLS = 65535;
  struct winsize size = {};
  size.ws_row = (unsigned short) check_integer_range (height, 0, MAX_TERMINAL_CELLS);
  size.ws_col = (unsigned short) check_integer_range (width, 0, MAX_TERMINAL_CELLS);
  lisp_process *p = XPROCESS (process);
  if (EQ (p->type, Qnetwork) || p->infd < 0)
    return Qnil;
  return ioctl (p->infd, TIOCSWINSZ, &size) == 0 ? Qt : Qnil;
}

DEFUN ("internal-default-interrupt-process", Finternal_default_interrupt_process,
       Sinternal_default_interrupt_process, 0, 2, 0,
       doc: /* Default function to interrupt process PROCESS.
It shall be the last element in list `interrupt-process-functions'.  */)
  (lisp_value process, lisp_value current_group)
{
  process_send_signal (process, SIGINT, current_group, false);
  return process;
}

DEFUN ("interrupt-process", Finterrupt_process, Sinterrupt_process, 0, 2, 0,
       doc: /* Interrupt process PROCESS.
PROCESS may be a process, a buffer, or the name of a process or buffer.
No arg or nil means current buffer's process.
Second arg CURRENT-GROUP non-nil means send signal to the current
process-group of the process's controlling terminal rather than to the
process's own process group.  The functions of
`interrupt-process-functions' are called until one returns non-nil.  */)
  (lisp_value process, lisp_value current_group)
{
  lisp_value args[] = { Qinterrupt_process_functions, process, current_group };
  return Frun_hook_with_args_until_success (3, args);
}

DEFUN ("kill-process", Fkill_process, Skill_process, 0, 2,
       "(list (read-process-name \"Kill process\"))",
       doc: /* Kill process PROCESS.  May be process or name of one.
See function `interrupt-process' for more details on usage.  */)
  (lisp_value process, lisp_value current_group)
{
  process_send_signal (process, SIGKILL, current_group, false);
  return process;
}

DEFUN ("quit-process", Fquit_process, Squit_process, 0, 2, 0,
       doc: /* Send QUIT signal to process PROCESS.  May be process or name of one.
See function `interrupt-process' for more details on usage.  */)
  (lisp_value process, lisp_value current_group)
{
  process_send_signal (process, SIGQUIT, current_group, false);
  return process;
}

DEFUN ("stop-process", Fstop_process, Sstop_process, 0, 2, 0,
       doc: /* Stop process PROCESS.  May be process or name of one.
See function `interrupt-process' for more details on usage.
If PROCESS is a network or serial or pipe connection, inhibit handling
of incoming traffic.  */)
  (lisp_value process, lisp_value current_group)
{
  if (PROCESSP (process) && !process_is_child (XPROCESS (process)))
    {
      lisp_process *p = XPROCESS (process);
      if (NILP (p->command) && p->infd >= 0)
        delete_read_fd (p->infd);
      p->command = Qt;
      return process;
    }
  process_send_signal (process, SIGTSTP, current_group, false);
  return process;
}

DEFUN ("continue-process", Fcontinue_process, Scontinue_process, 0, 2, 0,
       doc: /* Continue process PROCESS.  May be process or name of one.
See function `interrupt-process' for more details on usage.
If PROCESS is a network or serial process, resume handling of incoming
traffic.  */)
  (lisp_value process, lisp_value current_group)
{
  if (PROCESSP (process) && !process_is_child (XPROCESS (process)))
    {
      lisp_process *p = XPROCESS (process);
      if (EQ (p->command, Qt) && p->infd >= 0
          && (!EQ (p->filter, Qt) || EQ (p->status, Qlisten)))
        {
          add_process_read_fd (p->infd);
          tcflush (p->infd, TCIFLUSH);
        }
      p->command = Qnil;
      return process;
    }
  process_send_signal (process, SIGCONT, current_group, false);
  return process;
}

// ---- signal-process ----

DEFUN ("internal-default-signal-process", Finternal_default_signal_process,
       Sinternal_default_signal_process, 2, 3, 0,
       doc: /* Default function to send PROCESS the signal with code SIGCODE.
It shall be the last element in list `signal-process-functions'.  */)
  (lisp_value process, lisp_value sigcode, lisp_value remote)
{
  (void) remote;
  lisp_value target = process;
  if (STRINGP (process))
    {
      lisp_value found = Fget_process (process);
      if (NILP (found))
        {
          // A number written out, in its whole length.
          const char *s = SSDATA (process);
          char *end;
          errno = 0;
          long long v = strtoll (s, &end, 10);
          if (SBYTES (process) == 0 || errno || end != s + SBYTES (process) || isspace ((unsigned char) s[0]))
            return Qnil;
          target = make_int (v);
        }
      else
        target = found;
    }
  else if (!INTEGERP (process))
    target = get_process (process);
  if (NILP (target))
    return Qnil;

  pid_t pid;
  if (INTEGERP (target))
    {
      if (!FIXNUMP (target) || XFIXNUM (target) < INT_MIN || XFIXNUM (target) > INT_MAX)
        args_out_of_range (target, Qnil);
      pid = pid_t (XFIXNUM (target));
    }
  else if (PROCESSP (target))
    {
      pid = XPROCESS (target)->pid;
      if (pid <= 0)
        error ("Cannot signal process %s", SDATA (XPROCESS (target)->name));
    }
  else
    wrong_type_argument (Qprocessp, process);

  int signo;
  if (INTEGERP (sigcode))
    {
      if (!FIXNUMP (sigcode) || XFIXNUM (sigcode) < INT_MIN || XFIXNUM (sigcode) > INT_MAX)
        args_out_of_range (sigcode, Qnil);
      signo = int (XFIXNUM (sigcode));
    }
  else
    {
      CHECK_SYMBOL (sigcode);
      lisp_value full = SYMBOL_NAME (sigcode);
      const char *name = SSDATA (full);
      if ((name[0] == 'S' || name[0] == 's') && (name[1] == 'I' || name[1] == 'i')
          && (name[2] == 'G' || name[2] == 'g'))
        name += 3;
      char upper[20];
      size_t len = strlen (name);
      if (len >= sizeof upper)
        error ("Undefined signal name %s", SDATA (full));
      for (size_t i = 0; i <= len; i++)
        upper[i] = name[i] >= 'a' && name[i] <= 'z' ? char (name[i] - 'a' + 'A') : name[i];
      if (str2sig (upper, &signo) != 0 || isdigit ((unsigned char) upper[0]))
        error ("Undefined signal name %s", SDATA (full));
    }
  return make_fixnum (kill (pid, signo));
}

DEFUN ("signal-process", Fsignal_process, Ssignal_process, 2, 3,
       "(list (read-string \"Process (name or number): \") (read-signal-name))",
       doc: /* Send PROCESS the signal with code SIGCODE.
PROCESS may also be a number specifying the process id of the
process to signal; in this case, the process need not be a child of
this Tolva.  If PROCESS is a process object which contains the property
`remote-pid', or PROCESS is a number and REMOTE is a remote file name,
PROCESS is interpreted as process on the respective remote host, which
will be the process to signal.  SIGCODE may be an integer, or a symbol
whose name is a signal name.  */)
  (lisp_value process, lisp_value sigcode, lisp_value remote)
{
  lisp_value args[] = { Qsignal_process_functions, process, sigcode, remote };
  return Frun_hook_with_args_until_success (4, args);
}

// ---- Coding systems ----

DEFUN ("set-process-coding-system", Fset_process_coding_system, Sset_process_coding_system,
       1, 3, 0,
       doc: /* Set coding systems of PROCESS to DECODING and ENCODING.
DECODING will be used to decode subprocess output and ENCODING to
encode subprocess input.  */)
  (lisp_value process, lisp_value decoding, lisp_value encoding)
{
  CHECK_PROCESS (process);
  lisp_process *p = XPROCESS (process);
  Fcheck_coding_system (decoding);
  Fcheck_coding_system (encoding);
  p->decode_coding_system = decoding;
  p->encode_coding_system = coding_inherit_eol_type (encoding, Qnil);
  setup_process_coding_systems (process);
  return Qnil;
}

DEFUN ("process-coding-system", Fprocess_coding_system, Sprocess_coding_system, 1, 1, 0,
       doc: /* Return a cons of coding systems for decoding and encoding of PROCESS.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  lisp_process *p = XPROCESS (process);
  return Fcons (p->decode_coding_system, p->encode_coding_system);
}

void
syms_of_process_signal (void)
{
  DEFSYM (Qinterrupt_process_functions, "interrupt-process-functions");
  DEFSYM (Qsignal_process_functions, "signal-process-functions");
  DEFSYM (Qinternal_default_interrupt_process, "internal-default-interrupt-process");
  DEFSYM (Qinternal_default_signal_process, "internal-default-signal-process");
  DEFSYM (Qlambda, "lambda");

  DEFVAR_LISP ("interrupt-process-functions", Vinterrupt_process_functions,
               doc: /* List of functions to be called for `interrupt-process'.
The arguments of the functions are the same as for `interrupt-process'.
These functions are called in the order of the list, until one of them
returns non-nil.  */);
  Vinterrupt_process_functions = list1 (Qinternal_default_interrupt_process);

  DEFVAR_LISP ("signal-process-functions", Vsignal_process_functions,
               doc: /* List of functions to be called for `signal-process'.
The arguments of the functions are the same as for `signal-process'.
These functions are called in the order of the list, until one of them
returns non-nil.  */);
  Vsignal_process_functions = list1 (Qinternal_default_signal_process);

  defsubr (&Sprocess_running_child_p);
  defsubr (&Sset_process_window_size);
  defsubr (&Sinternal_default_interrupt_process);
  defsubr (&Sinterrupt_process);
  defsubr (&Skill_process);
  defsubr (&Squit_process);
  defsubr (&Sstop_process);
  defsubr (&Scontinue_process);
  defsubr (&Sinternal_default_signal_process);
  defsubr (&Ssignal_process);
  defsubr (&Sset_process_coding_system);
  defsubr (&Sprocess_coding_system);
}
