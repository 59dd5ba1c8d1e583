// The operating-system layer: signal handling, the standard descriptors,
// output on fatal paths, the host name, the current directory and the
// processor time of this process.

#include "os_services/sysdep.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>
#include <utility>

#include "lisp_eval/thread.h"
#include "lisp_library/fns.h"
#include "lisp_library/timefns.h"
#include "lisp_objects/startup_state.h"
#include "os_services/sysdep_io.h"
#include "portability/file_ops.h"
#include "command_loop/keyboard.h"
#include "command_loop/tolva_exit.h"

volatile sig_atomic_t pending_fatal_signal;
volatile sig_atomic_t pending_sigpipe;
bool interrupts_deferred;
bool stdout_error_signalled;
bool stderr_error_signalled;

// The thread that ran start-up: asynchronous signals are handled there.
// Before init_signals (a program that links the library without starting
// the editor) every thread handles its own.
static pthread_t main_thread_id;
static bool main_thread_known;

// The stack that a secondary thread recorded when it took a fatal
// signal, for the main thread to print.
constexpr int BACKTRACE_LIMIT_MAX = 500;
static void *thread_backtrace_buffer[BACKTRACE_LIMIT_MAX];
static volatile int thread_backtrace_npointers;

// ---- Signals ----

void
tolva_sigaction_init (struct sigaction *action, void (*handler) (int))
{
  memset (action, 0, sizeof *action);
  sigemptyset (&action->sa_mask);
  for (int sig : { SIGALRM, SIGCHLD, SIGPROF, SIGWINCH })
    sigaddset (&action->sa_mask, sig);
  if (!noninteractive_flag)
    for (int sig : { SIGINT, SIGQUIT, SIGIO })
      sigaddset (&action->sa_mask, sig);
  action->sa_handler = handler;
  action->sa_flags = noninteractive_flag ? SA_RESTART : 0;
}

void
deliver_process_signal (int sig, void (*handler) (int))
{
  int old_errno = errno;
  if (!main_thread_known || pthread_equal (pthread_self (), main_thread_id))
    handler (sig);
  else
    {
      sigset_t blocked;
      sigemptyset (&blocked);
      sigaddset (&blocked, sig);
      pthread_sigmask (SIG_BLOCK, &blocked, nullptr);
      pthread_kill (main_thread_id, sig);
    }
  errno = old_errno;
}

static void
change_signal_mask (int how, std::initializer_list<int> sigs, sigset_t *oldset)
{
  sigset_t set;
  sigemptyset (&set);
  for (int sig : sigs)
    sigaddset (&set, sig);
  pthread_sigmask (how, &set, oldset);
}

void
block_child_signal (sigset_t *oldset)
{
  change_signal_mask (SIG_BLOCK, { SIGCHLD, SIGINT }, oldset);
}

void
unblock_child_signal (const sigset_t *oldset)
{
  pthread_sigmask (SIG_SETMASK, oldset, nullptr);
}

void
block_interrupt_signal (sigset_t *oldset)
{
  change_signal_mask (SIG_BLOCK, { SIGINT }, oldset);
}

void
block_termination_signals (sigset_t *oldset)
{
  change_signal_mask (SIG_BLOCK, { SIGHUP, SIGINT, SIGTERM }, oldset);
}

void
restore_signal_mask (const sigset_t *oldset)
{
  pthread_sigmask (SIG_SETMASK, oldset, nullptr);
}

void
sys_suspend (void)
{
  // The signal reaches this process too and stops it here; the call
  // returns once the group is continued.
  kill (0, SIGTSTP);
}

// The signals that announce input or a new terminal size.  A batch run
// reads no terminal, so its mask is left alone.
static void
change_input_signals (int how)
{
  sigset_t sigs;
  sigemptyset (&sigs);
  sigaddset (&sigs, SIGIO);
  sigaddset (&sigs, SIGWINCH);
  pthread_sigmask (how, &sigs, nullptr);
}

void
request_sigio (void)
{
  if (noninteractive_flag)
    return;
  change_input_signals (SIG_UNBLOCK);
  interrupts_deferred = false;
}

void
unrequest_sigio (void)
{
  if (noninteractive_flag)
    return;
  change_input_signals (SIG_BLOCK);
  interrupts_deferred = true;
}

// ---- The exit watch ----
//
// A termination signal is acted on at the next safe point, which the main
// thread may never reach: it can be asleep in a thread wait (mutex-lock,
// condition-wait, thread-join) or stuck in a library call.
//
// A handler may not wake a condition wait itself, so it posts a semaphore
// to a native thread, the watch, which wakes the main thread's wait under
// the global lock.  Only a main thread that waits that way needs it, so
// the watch starts with the first such wait, not with every run.
//
// When the orderly exit has still not begun EXIT_GRACE_SECONDS after the
// signal, the main thread is taken to be stuck outside Lisp and the
// signal's own action ends the run.  That deadline is a timer the handler
// arms (timer_settime may be called there); its signal's handler ends the
// run.

constexpr int EXIT_GRACE_SECONDS = 3;
// How often the watch retries the wake while the lock is held elsewhere.
constexpr long EXIT_WATCH_STEP_NS = 100 * 1000 * 1000;

static sem_t exit_watch_semaphore;
static std::atomic<bool> exit_watch_running;

static timer_t exit_deadline;
static bool exit_deadline_made;

// The real-time signal the deadline timer sends; nothing else uses it.
static int
exit_deadline_signal (void)
{
  return SIGRTMIN + 2;
}

static void *
exit_watch (void *)
{
  for (;;)
    {
      while (sem_wait (&exit_watch_semaphore) != 0)
        continue;
      if (!pending_fatal_signal)
        continue;
      // Until the orderly exit begins, or the deadline ends the run.
      while (!fatal_error_in_progress)
        {
          wake_main_thread_wait ();
          struct timespec step = { 0, EXIT_WATCH_STEP_NS };
          nanosleep (&step, nullptr);
        }
    }
  return nullptr;
}

void
start_exit_watch (void)
{
  if (exit_watch_running.load ()
      || sem_init (&exit_watch_semaphore, 0, 0) != 0)
    return;
  // The watch takes no signals of its own.
  sigset_t all, old;
  sigfillset (&all);
  pthread_sigmask (SIG_BLOCK, &all, &old);
  pthread_t id;
  pthread_attr_t attr;
  pthread_attr_init (&attr);
  pthread_attr_setdetachstate (&attr, PTHREAD_CREATE_DETACHED);
  bool started = pthread_create (&id, &attr, exit_watch, nullptr) == 0;
  pthread_attr_destroy (&attr);
  pthread_sigmask (SIG_SETMASK, &old, nullptr);
  if (!started)
    {
      sem_destroy (&exit_watch_semaphore);
      return;
    }
  exit_watch_running.store (true);
  // A signal that came before the watch ran posted nothing.
  if (pending_fatal_signal)
    sem_post (&exit_watch_semaphore);
}

void
raise_unblocked (int sig)
{
  sigset_t set;
  sigemptyset (&set);
  sigaddset (&set, sig);
  pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
  raise (sig);
}

static void
handle_exit_deadline (int)
{
  int sig = pending_fatal_signal;
  if (fatal_error_in_progress || !sig)
    return;
  static const char msg[] = "tolva: no safe point reached; exiting at once\n";
  ssize_t ignored = write (STDERR_FILENO, msg, sizeof msg - 1);
  (void) ignored;
  signal (sig, SIG_DFL);
  raise_unblocked (sig);
  _exit (128 + sig);
}

static void
make_exit_deadline (void)
{
  struct sigaction action;
  tolva_sigaction_init (&action, handle_exit_deadline);
  sigaction (exit_deadline_signal (), &action, nullptr);
  struct sigevent event;
  memset (&event, 0, sizeof event);
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = exit_deadline_signal ();
  exit_deadline_made = timer_create (CLOCK_MONOTONIC, &event, &exit_deadline) == 0;
}

// Called from the termination handler.
static void
arm_exit_deadline (void)
{
  if (!exit_deadline_made)
    return;
  struct itimerspec when;
  memset (&when, 0, sizeof when);
  when.it_value.tv_sec = EXIT_GRACE_SECONDS;
  timer_settime (exit_deadline, 0, &when, nullptr);
}

// ---- Handlers ----

// Termination signals do not run Lisp inside the handler (it may have
// interrupted the allocator): they are noted and the orderly exit runs at
// the next safe point.  A second one while the first still waits ends the
// process at once, as does any when an orderly exit is not wanted or has
// failed.  A hang-up during the orderly exit is no request to hurry: the
// terminal going away sends it along with the end of input that may have
// started that exit, and it must not cut short the auto-saves and unlocks.
static void
handle_termination_signal (int sig)
{
  if (sig == SIGHUP && fatal_error_in_progress && attempt_orderly_shutdown_on_fatal_signal)
    return;
  if (fatal_error_in_progress || pending_fatal_signal || !attempt_orderly_shutdown_on_fatal_signal)
    {
      signal (sig, SIG_DFL);
      raise (sig);
      return;
    }
  pending_fatal_signal = sig;
  pending_signals = true;
  arm_exit_deadline ();
  if (exit_watch_running.load ())
    sem_post (&exit_watch_semaphore);
}

void
request_orderly_exit (int sig)
{
  // One that is already pending or under way does the same job.
  if (fatal_error_in_progress || pending_fatal_signal)
    return;
  handle_termination_signal (sig);
}

static void
deliver_termination_signal (int sig)
{
  deliver_process_signal (sig, handle_termination_signal);
}

static void
handle_sigpipe (int)
{
  pending_sigpipe = 1;
  pending_signals = true;
}

static void
deliver_sigpipe (int sig)
{
  deliver_process_signal (sig, handle_sigpipe);
}

static void
handle_fatal_signal (int sig)
{
  terminate_due_to_signal (sig, 40);
}

static void
deliver_fatal_signal (int sig)
{
  deliver_process_signal (sig, handle_fatal_signal);
}

// A fault on a secondary thread: the main thread prints this thread's
// stack and shuts down, and this thread waits for good.
static void
deliver_fatal_thread_signal (int sig)
{
  if (!main_thread_known || pthread_equal (pthread_self (), main_thread_id))
    {
      handle_fatal_signal (sig);
      return;
    }
  thread_backtrace_npointers = backtrace (thread_backtrace_buffer, BACKTRACE_LIMIT_MAX);
  struct sigaction action;
  tolva_sigaction_init (&action, deliver_fatal_signal);
  sigfillset (&action.sa_mask);
  sigaction (sig, &action, nullptr);
  pthread_kill (main_thread_id, sig);
  sigset_t empty;
  sigemptyset (&empty);
  for (;;)
    sigsuspend (&empty);
}

// ---- Stack overflow ----
//
// Evaluation stops with a Lisp error well before the main thread's stack
// runs out (enter_eval_level), so only native code that recurses deeply
// without evaluating anything can overflow it.  Such a fault cannot be
// left by a jump or a throw from the handler: either would skip the
// destructors and unwind records of every frame in between.  Instead the
// handler lends the stack a reserve, by raising the soft limit that the
// kernel checks when it grows the main thread's stack, and returns; the
// faulting access is made again and succeeds.  The overflow becomes a
// Lisp error at the next safe point (take_stack_overflow), whose unwinding
// runs every clean-up, and the reserve is taken back there.

// The alternate stack lets a stack overflow be handled at all.
constexpr size_t SIGSEGV_STACK_SIZE = 65536;
static max_align_t sigsegv_stack[SIGSEGV_STACK_SIZE / sizeof (max_align_t)];

// The reserve lent on an overflow: room for the native code that runs
// until the next safe point, and for the clean-ups of the unwinding.
constexpr rlim_t STACK_OVERFLOW_RESERVE = rlim_t (1) << 20;

// No overflow; an overflow met, its reserve lent and its error still to
// signal; the error signalled, the reserve still lent until the stack is
// shallow again.  The soft limit before the reserve was lent.
enum : sig_atomic_t { NO_OVERFLOW, OVERFLOW_PENDING, RESERVE_LENT };
static volatile sig_atomic_t stack_overflow_state;
static rlim_t stack_limit_before_overflow;

// The stack pointer of the code that the signal interrupted, or null
// where the machine context is not known.
static const char *
interrupted_stack_pointer (void *context)
{
  auto *uc = static_cast<const ucontext_t *> (context);
#if defined __x86_64__
  return reinterpret_cast<const char *> (uc->uc_mcontext.gregs[REG_RSP]);
#elif defined __aarch64__
  return reinterpret_cast<const char *> (uc->uc_mcontext.sp);
#else
  (void) uc;
  return nullptr;
#endif
}

// Whether a fault at ADDR, taken with the stack pointer at TOP, is an
// overflow of the main thread's stack: an access just beyond the top of
// the stack in use, nearer than 1/256 of its depth.  (The stack grows
// down.)
static bool
stack_overflow_p (const char *addr, const char *top)
{
  const char *bottom = static_cast<const char *> (main_thread.m_stack_bottom);
  if (!addr || !top || !bottom || top >= bottom || addr > top)
    return false;
  return uintptr_t (top - addr) < uintptr_t (bottom - top) / 256;
}

// Raise the stack's soft limit by the reserve; whether it could be.
static bool
lend_stack_reserve (void)
{
  struct rlimit rl;
  if (getrlimit (RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
    return false;
  rlim_t raised = rl.rlim_cur + STACK_OVERFLOW_RESERVE;
  if (rl.rlim_max != RLIM_INFINITY && raised > rl.rlim_max)
    return false;
  stack_limit_before_overflow = rl.rlim_cur;
  rl.rlim_cur = raised;
  return setrlimit (RLIMIT_STACK, &rl) == 0;
}

static void
handle_sigsegv (int sig, siginfo_t *info, void *context)
{
  // An overflow while the reserve is lent has used it up: that one, and
  // every other fault, ends the run.
  if (attempt_stack_overflow_recovery && !gc_in_progress && stack_overflow_state == NO_OVERFLOW
      && main_thread_known && pthread_equal (pthread_self (), main_thread_id) && info
      && stack_overflow_p (static_cast<const char *> (info->si_addr),
                           interrupted_stack_pointer (context))
      && lend_stack_reserve ())
    {
      stack_overflow_state = OVERFLOW_PENDING;
      pending_signals = true;
      return;
    }
  deliver_fatal_thread_signal (sig);
}

bool
take_stack_overflow (void)
{
  switch (stack_overflow_state)
    {
    case NO_OVERFLOW:
      return false;
    case OVERFLOW_PENDING:
      // The unwinding of the error needs the reserve too; come back for it.
      stack_overflow_state = RESERVE_LENT;
      pending_signals = true;
      return true;
    default:
      {
        // Give the reserve back once the main thread's stack is well
        // inside the old limit.  Lowering the limit leaves the pages in
        // use alone; it only stops the stack from growing further.
        const char *bottom = static_cast<const char *> (main_thread.m_stack_bottom);
        const char *here = static_cast<const char *> (__builtin_frame_address (0));
        if (!pthread_equal (pthread_self (), main_thread_id) || here >= bottom
            || uintptr_t (bottom - here) > stack_limit_before_overflow / 2)
          {
            pending_signals = true;
            return false;
          }
        struct rlimit rl;
        if (getrlimit (RLIMIT_STACK, &rl) == 0)
          {
            rl.rlim_cur = stack_limit_before_overflow;
            setrlimit (RLIMIT_STACK, &rl);
          }
        stack_overflow_state = NO_OVERFLOW;
        return false;
      }
    }
}

static bool
init_sigsegv (void)
{
  stack_t ss;
  ss.ss_sp = sigsegv_stack;
  ss.ss_size = sizeof sigsegv_stack;
  ss.ss_flags = 0;
  if (sigaltstack (&ss, nullptr) < 0)
    return false;
  struct sigaction action;
  memset (&action, 0, sizeof action);
  sigfillset (&action.sa_mask);
  action.sa_sigaction = handle_sigsegv;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | (noninteractive_flag ? SA_RESTART : 0);
  return sigaction (SIGSEGV, &action, nullptr) == 0;
}


bool
foreign_signal_handler_p (int sig)
{
  struct sigaction current;
  if (sigaction (sig, nullptr, &current) != 0)
    return false;
  if (current.sa_flags & SA_SIGINFO)
    return current.sa_sigaction != handle_sigsegv;
  void (*h) (int) = current.sa_handler;
  return !(h == SIG_DFL || h == SIG_IGN || h == deliver_fatal_signal
           || h == deliver_fatal_thread_signal || h == deliver_termination_signal
           || h == deliver_sigpipe);
}

void
init_signals (void)
{
  main_thread_id = pthread_self ();
  main_thread_known = true;

  struct sigaction process_fatal_action;
  tolva_sigaction_init (&process_fatal_action, deliver_fatal_signal);
  sigfillset (&process_fatal_action.sa_mask);
  struct sigaction thread_fatal_action;
  tolva_sigaction_init (&thread_fatal_action, deliver_fatal_thread_signal);
  sigfillset (&thread_fatal_action.sa_mask);

  struct sigaction termination_action;
  tolva_sigaction_init (&termination_action, deliver_termination_signal);
  for (int sig : { SIGHUP, SIGINT, SIGTERM })
    {
      // In batch mode a hangup or interrupt that the parent ignores
      // (nohup, a script's background job) stays ignored.
      struct sigaction old;
      if (noninteractive_flag && sig != SIGTERM && sigaction (sig, nullptr, &old) == 0
          && old.sa_handler == SIG_IGN)
        continue;
      sigaction (sig, &termination_action, nullptr);
    }

  // A write to a pipe nobody reads fails with EPIPE instead of ending the
  // run, in every mode: writes to children must see it.
  struct sigaction action;
  tolva_sigaction_init (&action, deliver_sigpipe);
  sigaction (SIGPIPE, &action, nullptr);

  sigaction (SIGQUIT, &process_fatal_action, nullptr);
  for (int sig : { SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSYS })
    sigaction (sig, &thread_fatal_action, nullptr);
  // A sanitizer's or fuzzer's abort handler, installed before us, stays:
  // it reports the abort and keeps the input that led to it.
  if (!foreign_signal_handler_p (SIGABRT))
    sigaction (SIGABRT, &thread_fatal_action, nullptr);

  add_user_signal (SIGUSR1, "sigusr1");
  add_user_signal (SIGUSR2, "sigusr2");

  if (!init_sigsegv ())
    sigaction (SIGSEGV, &thread_fatal_action, nullptr);

  // The profiler installs its own handler when it starts.
  signal (SIGPROF, SIG_IGN);
  for (int sig : { SIGVTALRM, SIGXCPU })
    sigaction (sig, &process_fatal_action, nullptr);
  // A write past the file-size limit fails with EFBIG and is reported as
  // a file error, like a full disk, instead of ending the session.
  signal (SIGXFSZ, SIG_IGN);

  make_exit_deadline ();
}

// ---- Standard descriptors ----

// Standard error as a line-buffered stream of our own, or null.
static FILE *buferr;

// Make sure descriptor FD is open.  A closed one gets /dev/null opened
// the wrong way round (write-only for input, read-only for output), so
// that using it fails visibly instead of silently discarding data.
static void
force_open (int fd, int flags)
{
  if (dup2 (fd, fd) >= 0 || errno != EBADF)
    return;
  int n = open ("/dev/null", flags);
  if (n < 0 || (n != fd && (dup2 (n, fd) < 0 || tolva_close (n) != 0)))
    {
      tolva_perror ("/dev/null");
      _exit (EXIT_FAILURE);
    }
}

void
init_standard_fds (void)
{
  force_open (STDIN_FILENO, O_WRONLY);
  force_open (STDOUT_FILENO, O_RDONLY);
  force_open (STDERR_FILENO, O_RDONLY);
  buferr = fdopen (STDERR_FILENO, "w");
  if (buferr)
    setvbuf (buferr, nullptr, _IOLBF, 0);
}

void
errputc (int c)
{
  char ch = char (c);
  errwrite (&ch, 1);
}

void
errwrite (const char *buf, ptrdiff_t nbytes)
{
  fflush (stderr);
  FILE *stream = buferr ? buferr : stderr;
  fwrite (buf, 1, size_t (nbytes), stream);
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
  bool err_failed = buferr && (ferror (buferr) || fflush (buferr) != 0);
  if ((close_stream (stderr) != 0 || err_failed) && !stderr_error_signalled)
    _exit (EXIT_FAILURE);
}

// ---- Fatal-path output ----

const char *
safe_strsignal (int sig)
{
  const char *s = sig > 0 && sig < NSIG ? strsignal (sig) : nullptr;
  return s ? s : "Unknown signal";
}

void
tolva_perror (const char *message)
{
  int err = errno;
  const char *command = initial_argv && initial_argv[0] ? initial_argv[0] : "tolva";
  const char *text = strerror (err);
  // One write when the line fits, so that it is not torn by other output.
  char buf[512];
  int n = snprintf (buf, sizeof buf, "%s: %s: %s\n", command, message, text);
  if (0 <= n && size_t (n) < sizeof buf)
    tolva_write (STDERR_FILENO, buf, n);
  else
    for (const char *piece : { command, ": ", message, ": ", text, "\n" })
      tolva_write (STDERR_FILENO, piece, strlen (piece));
  errno = err;
}

void
tolva_backtrace (int backtrace_limit)
{
  int limit = std::min (backtrace_limit, BACKTRACE_LIMIT_MAX);
  void *buffer[BACKTRACE_LIMIT_MAX + 1];
  void **frames = buffer;
  int npointers;
  if (thread_backtrace_npointers)
    {
      frames = thread_backtrace_buffer;
      npointers = thread_backtrace_npointers;
    }
  else
    {
      if (limit < 0)
        return;
      npointers = backtrace (buffer, limit + 1);
    }
  if (npointers <= 0)
    return;
  static const char header[] = "\nBacktrace:\n";
  tolva_write (STDERR_FILENO, header + 1, sizeof header - 2);
  backtrace_symbols_fd (frames, std::min (npointers, std::max (limit, 0)), STDERR_FILENO);
  if (npointers > limit)
    tolva_write (STDERR_FILENO, "...\n", 4);
}

// ---- Opening files as streams ----

FILE *
tolva_fopen (const char *name, const char *mode)
{
  int flags;
  switch (mode[0])
    {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      tolva_abort ();
    }
  if (strchr (mode + 1, '+'))
    flags = (flags & ~O_WRONLY) | O_RDWR;
  unique_fd fd (tolva_open (name, flags, 0666));
  if (!fd)
    return nullptr;
  return tolva_fdopen (std::move (fd), mode);
}

FILE *
tolva_fdopen (unique_fd fd, const char *mode)
{
  FILE *f = fdopen (fd.get (), mode);
  if (f)
    fd.release ();
  else
    {
      int err = errno;
      fd.reset ();
      errno = err;
    }
  return f;
}

int
tolva_pipe (int fds[2])
{
  return pipe2 (fds, O_CLOEXEC);
}

// What a write from a signal's aftermath does when interrupted: the
// handlers' pending work, never a quit.
static void
process_signals_after_interrupt (void)
{
  if (pending_signals)
    process_pending_signals ();
}

ptrdiff_t
tolva_write_sig (int fd, const void *buf, ptrdiff_t nbytes)
{
  return tolva_write_pieces (fd, buf, nbytes, process_signals_after_interrupt);
}

char *
tolva_get_current_dir_name (void)
{
  const char *pwd = getenv ("PWD");
  struct stat dotstat, pwdstat;
  if (pwd && strlen (pwd) < 1024 && pwd[0] == '/'
      && tolva_fstatat (AT_FDCWD, pwd, &pwdstat, 0) == 0
      && tolva_fstatat (AT_FDCWD, ".", &dotstat, 0) == 0
      && pwdstat.st_ino == dotstat.st_ino && pwdstat.st_dev == dotstat.st_dev)
    return xstrdup (pwd);
  char *buf = static_cast<char *> (xmalloc (1024));
  size_t size = 1024;
  while (!getcwd (buf, size))
    {
      int err = errno;
      if (err != ERANGE)
        {
          xfree (buf);
          errno = err;
          return nullptr;
        }
      size *= 2;
      buf = static_cast<char *> (xrealloc (buf, size));
    }
  // Linux writes "(unreachable)" before a directory outside this root.
  if (buf[0] == '(')
    {
      xfree (buf);
      errno = ENOENT;
      return nullptr;
    }
  return buf;
}

// ---- The host name ----

void
init_system_name (void)
{
  if (!build_details)
    {
      Vsystem_name = Qnil;
      return;
    }
  ptrdiff_t size = 256;
  char *host = static_cast<char *> (xmalloc (size));
  for (;;)
    {
      host[size - 1] = '\0';
      if (gethostname (host, size - 1) != 0)
        host[0] = '\0';
      if (ptrdiff_t (strlen (host)) < size - 1)
        break;
      host = static_cast<char *> (xpalloc (host, &size, 1, -1, 1));
    }
  for (char *p = host; *p; p++)
    if (*p == ' ' || *p == '\t')
      *p = '-';
  // Keep the same object when the name has not changed.
  ptrdiff_t len = ptrdiff_t (strlen (host));
  if (!(STRINGP (Vsystem_name) && SBYTES (Vsystem_name) == len
        && memcmp (SDATA (Vsystem_name), host, len) == 0))
    Vsystem_name = build_string (host);
  xfree (host);
}

// ---- Processor time ----

DEFUN ("get-internal-run-time", Fget_internal_run_time, Sget_internal_run_time, 0, 0, 0,
       doc: /* Return the current run time used by the editor.
The time is returned as in the style of `current-time'.

On systems that can't determine the run time, `get-internal-run-time'
does the same thing as `current-time'.  */)
  (void)
{
  struct rusage usage;
  if (getrusage (RUSAGE_SELF, &usage) < 0)
    xsignal0 (Qerror);
  intmax_t secs = intmax_t (usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec;
  intmax_t usecs = intmax_t (usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec;
  if (usecs >= 1000000)
    {
      usecs -= 1000000;
      secs++;
    }
  lisp_value ticks = make_int (secs * 1000000 + usecs);
  return Ftime_convert (Fcons (ticks, make_fixnum (1000000)), Qnil);
}

void
syms_of_sysdep (void)
{
  DEFSYM (Qsigusr1, "sigusr1");
  DEFSYM (Qsigusr2, "sigusr2");
  defsubr (&Sget_internal_run_time);
}
