// Input arrival: what signal handlers leave for a safe point, the
// input-blocking counter, quit requests, user signals, the flags by which
// a wait announces that it waits for input, and the keyboard that
// standard input is until a terminal takes its place.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "command_loop/input_event.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_pending.h"
#include "command_loop/keyboard_echo.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/keyboard_timer.h"
#include "command_loop/tolva.h"
#include "frames_windows/window.h"
#include "lisp_eval/thread.h"
#include "lisp_objects/lisp.h"
#include "os_services/atimer.h"
#include "os_services/process.h"
#include "os_services/process_record.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "portability/timespec.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

int interrupt_input_blocked;
int force_quit_count;
struct timespec *input_available_clear_time;

// ---- Blocking input ----

void
unblock_input_to (int level)
{
  interrupt_input_blocked = level;
  if (level == 0)
    {
      if (pending_signals && !fatal_error_in_progress)
        process_pending_signals ();
    }
  else if (level < 0)
    tolva_abort ();
}

void
unblock_input (void)
{
  unblock_input_to (interrupt_input_blocked - 1);
}

void
totally_unblock_input (void)
{
  unblock_input_to (0);
}

// ---- Waiting for input ----

void
set_waiting_for_input_flag (int value)
{
  current_thread->m_waiting_for_input = value;
}

void
set_waiting_for_input (struct timespec *time_to_clear)
{
  input_available_clear_time = time_to_clear;
  current_thread->m_waiting_for_input = true;
  // A quit that came before the wait would otherwise wait with it.
  if (!NILP (Vquit_flag) && read_char_quit_target_p ())
    quit_throw_to_read_char ();
}

void
clear_waiting_for_input (void)
{
  current_thread->m_waiting_for_input = false;
  input_available_clear_time = nullptr;
}

// End the current wait at once (from a signal handler).
static void
end_current_wait (void)
{
  if (input_available_clear_time)
    *input_available_clear_time = make_timespec (0, 0);
}

// ---- Quit requests ----

// Write the text S on standard output, bypassing stdio: the escape may
// have interrupted a write through it.
static void
escape_write (const char *s)
{
  tolva_write (STDOUT_FILENO, s, ptrdiff_t (strlen (s)));
}

// One byte of the answer typed on standard input, or EOF when none can
// be read.
static int
escape_read_byte (void)
{
  unsigned char c;
  ssize_t n;
  do
    n = read (STDIN_FILENO, &c, 1);
  while (n < 0 && errno == EINTR);
  return n == 1 ? c : EOF;
}

// Ask PROMPT; whether the answer typed began with y or Y.  The rest of
// the answer's line is read and dropped, up to the end of the input when
// it ends first.
static bool
escape_ask (const char *prompt)
{
  escape_write (prompt);
  int c = escape_read_byte ();
  bool yes = c != EOF && (c & ~0x20) == 'Y';
  while (c != '\n' && c != EOF)
    c = escape_read_byte ();
  return yes;
}

// A second interrupt came before the first was acted on: the program may
// be stuck where it never looks.  Stop it for the shell; once continued,
// offer to auto-save and to abort, else go on.
static void
emergency_escape (bool in_signal_handler)
{
  if (!in_signal_handler)
    {
      sigset_t old;
      block_interrupt_signal (&old);
      fflush (stdout);
    }
  reset_all_sys_modes ();
  sys_suspend ();
  escape_write ("Tolva is resuming after an emergency escape.\n");
  if (gc_in_progress)
    {
      // Saving now would allocate in the middle of a collection.
      Vinhibit_quit = Qnil;
      escape_write ("Garbage collection in progress; cannot auto-save now\r\n"
                    "but will instead do a real quit after garbage collection ends\r\n");
    }
  else if (escape_ask ("Auto-save? (y or n) "))
    {
      Fdo_auto_save (Qt, Qnil);
      escape_write ("Auto-save done\n");
    }
  if (escape_ask ("Abort (and dump core)? (y or n) "))
    tolva_abort ();
  escape_write ("Continuing...\n");
  init_all_sys_modes ();
}

void
handle_interrupt (bool in_signal_handler)
{
  cancel_echoing ();
  if (!NILP (Vquit_flag) && controlling_tty_terminal ())
    emergency_escape (in_signal_handler);
  else
    {
      // Three in a row override `inhibit-quit'.
      force_quit_count = NILP (Vquit_flag) ? 1 : force_quit_count + 1;
      if (force_quit_count == 3)
        Vinhibit_quit = Qnil;
      Vquit_flag = Qt;
    }
  // A handler runs with its signal blocked: let the next C-g in.  Typed
  // C-g read from the terminal leaves the mask as its caller set it.
  if (in_signal_handler)
    {
      sigset_t empty;
      sigemptyset (&empty);
      pthread_sigmask (SIG_SETMASK, &empty, nullptr);
    }
}

// SIGINT and SIGQUIT: typed as C-g on a text terminal open on the
// controlling terminal, they quit; with no such terminal, the program
// ends at the next quit check, as a plain program would.
static void
handle_interrupt_signal (int)
{
  terminal *t = controlling_tty_terminal ();
  if (!t)
    {
      Vquit_flag = Qkill_tolva;
      return;
    }
  internal_last_event_frame = static_cast<tty_display *> (t->display)->top_frame;
  handle_interrupt (true);
}

static void
deliver_interrupt_signal (int sig)
{
  deliver_process_signal (sig, handle_interrupt_signal);
}

static void
handle_input_available_signal (int)
{
  pending_signals = true;
  end_current_wait ();
}

static void
deliver_input_available_signal (int sig)
{
  deliver_process_signal (sig, handle_input_available_signal);
}

// ---- User signals ----

namespace {

struct user_signal_info
{
  int sig;
  char *name;                   // owned
  std::atomic<int> npending;
  user_signal_info *next;
};

} // namespace

// Newest first; records live as long as the process.
static user_signal_info *user_signals;

static user_signal_info *
find_user_signal (int sig)
{
  for (user_signal_info *p = user_signals; p; p = p->next)
    if (p->sig == sig)
      return p;
  return nullptr;
}

const char *
find_user_signal_name (int sig)
{
  user_signal_info *p = find_user_signal (sig);
  return p ? p->name : nullptr;
}

static void
handle_user_signal (int sig)
{
  user_signal_info *p = find_user_signal (sig);
  if (!p)
    return;
  lisp_value event = Vdebug_on_event;
  if (SYMBOL_WITH_POS_P (event))
    event = XSYMBOL_WITH_POS (event)->sym;
  if (SYMBOLP (event) && !NILP (event)
      && strcmp (SSDATA (SYMBOL_NAME (event)), p->name) == 0)
    {
      // The signal asks for the debugger instead of an event.
      debug_on_next_call = true;
      debug_on_quit = true;
      Vquit_flag = Qt;
      Vinhibit_quit = Qnil;
      return;
    }
  p->npending.fetch_add (1);
  if (interrupt_input)
    pending_signals = true;
  end_current_wait ();
}

static void
deliver_user_signal (int sig)
{
  deliver_process_signal (sig, handle_user_signal);
}

void
add_user_signal (int sig, const char *name)
{
  if (find_user_signal (sig))
    return;
  user_signal_info *p = new user_signal_info;
  p->sig = sig;
  p->name = xstrdup (name);
  p->npending = 0;
  p->next = user_signals;
  user_signals = p;
  struct sigaction action;
  tolva_sigaction_init (&action, deliver_user_signal);
  sigaction (sig, &action, nullptr);
}

// Queue one event per pending user signal.
static void
store_user_signal_events (void)
{
  for (user_signal_info *p = user_signals; p; p = p->next)
    // Taken one at a time: a signal arriving meanwhile adds to the count.
    while (p->npending.load () > 0)
      {
        p->npending.fetch_sub (1);
        input_event event;
        init_input_event (&event);
        event.kind = IEV_USER_SIGNAL;
        event.code = uint32_t (p->sig);
        event.frame_or_window = selected_frame;
        event.device = Qnil;
        kbd_buffer_store_event (&event);
      }
}

static void move_file_notify_backlog (void);

int
gobble_input (void)
{
  store_user_signal_events ();
  move_file_notify_backlog ();
  int nread = 0;
  input_event hold_quit;
  init_input_event (&hold_quit);
  for (terminal *t = terminal_list; t; )
    {
      // The hook may delete the terminal: take the next one first.
      terminal *next = t->next;
      if (t->read_socket_hook)
        {
          int n = t->read_socket_hook (t, &hold_quit);
          if (n > 0)
            nread += n;
          else if (n == -2)
            {
              // The device's input has ended.
              if (t != terminal_list || t->next)
                Fdelete_terminal (make_lisp_terminal (t), Qnotlisp);
              else
                terminate_due_to_signal (SIGHUP, 10);
            }
        }
      t = next;
    }
  if (hold_quit.kind != IEV_NONE)
    kbd_buffer_store_event (&hold_quit);
  return nread;
}

// ---- Events from other threads and from file watches ----

// A pipe whose reading end the main thread's waits watch: a store from
// another thread writes a byte to it, so that a wait for input sees the
// event at once rather than at its time-out.
static int wakeup_fds[2] = { -1, -1 };

static void
drain_wakeup_pipe (int fd, void *)
{
  char buf[64];
  while (read (fd, buf, sizeof buf) > 0)
    ;
}

static void
init_wakeup_pipe (void)
{
  if (wakeup_fds[0] >= 0)
    return;
  if (pipe2 (wakeup_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
      wakeup_fds[0] = wakeup_fds[1] = -1;
      return;
    }
  add_non_keyboard_read_fd (wakeup_fds[0], drain_wakeup_pipe, nullptr);
  set_fd_owner_thread (wakeup_fds[0], Fcurrent_thread ());
}

// Store EVENT; from a thread other than the main one, wake the main
// thread's wait too.
static void
store_event_waking_main_thread (input_event *event)
{
  kbd_buffer_store_event (event);
  if (!main_thread_p (current_thread) && wakeup_fds[1] >= 0)
    {
      char c = 0;
      // A full pipe already holds a wake-up.
      if (write (wakeup_fds[1], &c, 1) < 0 && errno != EAGAIN)
        tolva_perror ("waking the main thread");
    }
}

// Stores an event of KIND carrying ARG, from any thread.
static void
store_arg_event (event_kind kind, lisp_value arg)
{
  input_event event;
  init_input_event (&event);
  event.kind = kind;
  event.arg = arg;
  store_event_waking_main_thread (&event);
}

void
store_thread_event (lisp_value arg)
{
  store_arg_event (IEV_THREAD, arg);
}

// File events that found the ring full, oldest first, with the last cons:
// a burst of them (a big directory changed at once) waits here rather than
// being lost, and enters the ring as the reader makes room.
static lisp_value file_notify_backlog, file_notify_backlog_tail;


void
store_file_notify_event (lisp_value arg)
{
  if (NILP (file_notify_backlog) && kbd_buffer_queued () < KBD_BUFFER_SIZE - 1)
    {
      store_arg_event (IEV_FILE_NOTIFY, arg);
      return;
    }
  lisp_value cell = list1 (arg);
  if (NILP (file_notify_backlog))
    file_notify_backlog = cell;
  else
    XSETCDR (file_notify_backlog_tail, cell);
  file_notify_backlog_tail = cell;
}

static void
move_file_notify_backlog (void)
{
  while (CONSP (file_notify_backlog) && kbd_buffer_queued () < KBD_BUFFER_SIZE - 1)
    {
      lisp_value arg = XCAR (file_notify_backlog);
      file_notify_backlog = XCDR (file_notify_backlog);
      store_arg_event (IEV_FILE_NOTIFY, arg);
    }
  if (NILP (file_notify_backlog))
    file_notify_backlog_tail = Qnil;
}

bool
file_notify_backlog_p (void)
{
  return CONSP (file_notify_backlog);
}

// ---- Standard input as the keyboard ----

// Until a terminal takes its place, descriptor 0 is the keyboard: each
// byte becomes a character event (never decoded, never the quit
// character).
static bool stdin_keyboard_active;
static bool stdin_keyboard_eof;

// Move what standard input has, at most the ring's free space, into the
// ring.  At the end of the input, stop watching it.
static void
read_stdin_keyboard (int fd, void *)
{
  int room = KBD_BUFFER_SIZE - 1 - kbd_buffer_queued ();
  if (room <= 0)
    return;
  unsigned char buf[KBD_BUFFER_SIZE];
  ssize_t n = read (fd, buf, size_t (room));
  if (n < 0 && (errno == EINTR || errno == EAGAIN))
    return;
  if (n <= 0)
    {
      // An unreadable keyboard ends as its end of file does.
      stdin_keyboard_eof = true;
      delete_read_fd (fd);
      return;
    }
  lisp_value frame = selected_frame;
  for (ssize_t i = 0; i < n; i++)
    {
      input_event event;
      init_input_event (&event);
      event.kind = IEV_MULTIBYTE_KEY;
      event.code = buf[i];
      event.frame_or_window = frame;
      kbd_buffer_store_event (&event);
    }
}

bool
keyboard_at_eof_p (void)
{
  return stdin_keyboard_eof;
}

void
init_stdin_keyboard (void)
{
  stdin_keyboard_eof = false;
  stdin_keyboard_active = false;
  // A daemon has no keyboard: its descriptor 0 belongs to whoever started
  // it, and later to /dev/null.  Its command loop waits for other input.
  if (daemon_type != 0)
    return;
  // A closed descriptor 0 is a keyboard at its end.
  if (fcntl (STDIN_FILENO, F_GETFL) < 0)
    {
      stdin_keyboard_eof = true;
      return;
    }
  add_read_fd (STDIN_FILENO, read_stdin_keyboard, nullptr);
  stdin_keyboard_active = true;
}

int
read_input_byte (const struct timespec *deadline)
{
  for (;;)
    {
      int c = kbd_buffer_take_keyboard_byte ();
      if (c >= 0)
        return c;
      if (stdin_keyboard_eof || !stdin_keyboard_active)
        return -1;
      struct timespec left;
      if (deadline)
        {
          left = timespec_sub (*deadline, current_timespec ());
          if (left.tv_sec < 0)
            left = make_timespec (0, 0);
        }
      fd_set rfds;
      FD_ZERO (&rfds);
      FD_SET (STDIN_FILENO, &rfds);
      // Other Lisp threads run while this one waits; pselect is never
      // restarted after a signal handler, so a signal ends the wait.  A
      // termination signal that came before the wait is seen here; one
      // that comes later stays blocked until pselect opens the mask.
      sigset_t oldset;
      block_termination_signals (&oldset);
      int n;
      if (pending_signals)
        {
          n = -1;
          errno = EINTR;
        }
      else
        n = thread_select (pselect, STDIN_FILENO + 1, &rfds, nullptr, nullptr,
                           deadline ? &left : nullptr, &oldset);
      int err = errno;
      restore_signal_mask (&oldset);
      if (n < 0)
        {
          if (err == EINTR)
            {
              probably_quit ();
              continue;
            }
          return -1;
        }
      if (n == 0)
        {
          if (deadline && timespec_cmp (current_timespec (), *deadline) >= 0)
            return -2;
          continue;
        }
      // Another thread's wait may have read the keyboard meanwhile.
      if (stdin_keyboard_active && !stdin_keyboard_eof)
        read_stdin_keyboard (STDIN_FILENO, nullptr);
    }
}

// ---- Start-up ----

void
syms_of_keyboard_input (void)
{
  file_notify_backlog = file_notify_backlog_tail = Qnil;
  staticpro (&file_notify_backlog);
  staticpro (&file_notify_backlog_tail);
}

void
init_keyboard_input (void)
{
  file_notify_backlog = file_notify_backlog_tail = Qnil;
  interrupt_input_blocked = 0;
  force_quit_count = 0;
  input_available_clear_time = nullptr;
  if (!noninteractive_flag)
    {
      struct sigaction action;
      tolva_sigaction_init (&action, deliver_interrupt_signal);
      sigaction (SIGINT, &action, nullptr);
      sigaction (SIGQUIT, &action, nullptr);
      tolva_sigaction_init (&action, deliver_input_available_signal);
      sigaction (SIGIO, &action, nullptr);
    }
  init_wakeup_pipe ();
  init_stdin_keyboard ();
}
