// A batch run under faults from outside: signals its parent ignores,
// standard error as a broken pipe, standard output on a full device.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <string>
#include <unistd.h>

#include "run_tolva.h"

namespace {

bool
contains (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

// A child process.
struct spawned
{
  pid_t pid;
  int wait_status ()
  {
    int wstatus;
    waitpid (pid, &wstatus, 0);
    return run_tolva::decode_status (wstatus);
  }
};

// Start tolva --batch --eval EXPR with standard output OUT and standard
// error ERR.
spawned
spawn_batch (const std::string &expr, int out, int err)
{
  std::string path = run_tolva::tolva_path ();
  const char *argv[] = { path.c_str (), "--batch", "--eval", expr.c_str (), nullptr };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init (&actions);
  posix_spawn_file_actions_adddup2 (&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2 (&actions, err, STDERR_FILENO);
  spawned s;
  if (posix_spawn (&s.pid, path.c_str (), &actions, nullptr, const_cast<char **> (argv),
                   environ) != 0)
    abort ();
  posix_spawn_file_actions_destroy (&actions);
  return s;
}

// A file for an output that the test reads afterwards.
struct temp_output
{
  char name[32] = "/tmp/tolva-faults-XXXXXX";
  int fd = mkstemp (name);
  ~temp_output ()
  {
    close (fd);
    unlink (name);
  }
  std::string text ()
  {
    lseek (fd, 0, SEEK_SET);
    return run_tolva::slurp (fd);
  }
};

// SIGHUP and SIGINT that the parent ignores (nohup, a background job of a
// script) stay ignored; SIGTERM still ends the run.
TEST (OutsideFaults, InheritedIgnoredSignalsStayIgnored)
{
  struct
  {
    int sig;
    int status;
    const char *out;
  } cases[] = {
    { SIGHUP, 0, "survived" },
    { SIGINT, 0, "survived" },
    { SIGTERM, 15, "" },
  };
  for (auto &c : cases)
    {
      SCOPED_TRACE (strsignal (c.sig));
      struct sigaction ignore = {}, saved;
      ignore.sa_handler = SIG_IGN;
      sigaction (c.sig, &ignore, &saved);
      int errpipe[2];
      if (pipe (errpipe) != 0)
        abort ();
      temp_output out;
      spawned s = spawn_batch ("(progn (message \"ready\") (sleep-for 1) (princ \"survived\"))",
                               out.fd, errpipe[1]);
      sigaction (c.sig, &saved, nullptr);
      close (errpipe[1]);
      std::string err;
      char buf[256];
      ssize_t n;
      while (!contains (err, "ready\n") && (n = read (errpipe[0], buf, sizeof buf)) > 0)
        err.append (buf, n);
      kill (s.pid, c.sig);
      EXPECT_EQ (s.wait_status (), c.status);
      EXPECT_EQ (out.text (), c.out);
      close (errpipe[0]);
    }
}

// A write error on standard error ends a run that only writes messages,
// as one on standard output does.
TEST (OutsideFaults, BrokenPipeOnStandardErrorEndsTheRun)
{
  int errpipe[2];
  if (pipe (errpipe) != 0)
    abort ();
  close (errpipe[0]);
  temp_output out;
  spawned s = spawn_batch ("(progn (dotimes (_ 200000) (message \"x\")) (princ \"never stopped\"))",
                           out.fd, errpipe[1]);
  close (errpipe[1]);
  EXPECT_EQ (s.wait_status (), 255);
  EXPECT_EQ (out.text (), "");
}

// The message names the errno of the write that failed, not that of the
// close that followed it.
TEST (OutsideFaults, FullDeviceReportsTheWriteError)
{
  int full = open ("/dev/full", O_WRONLY);
  if (full < 0)
    GTEST_SKIP () << "no /dev/full";
  temp_output err;
  for (const char *expr : { "(princ (make-string 100000 ?x))", "(princ \"short\")" })
    {
      SCOPED_TRACE (expr);
      ftruncate (err.fd, 0);
      lseek (err.fd, 0, SEEK_SET);
      spawned s = spawn_batch (expr, full, err.fd);
      EXPECT_EQ (s.wait_status (), 1);
      std::string text = err.text ();
      EXPECT_TRUE (contains (text, "Write error to standard output: No space left on device\n"))
        << text;
    }
  close (full);
}

}  // namespace

namespace {

// Start tolva --batch --eval EXPR as spawn_batch does, with standard input
// IN and the default actions for the signals sent, whatever this process
// inherited.
spawned
spawn_batch_default_signals (const std::string &expr, int in, int out, int err)
{
  std::string path = run_tolva::tolva_path ();
  const char *argv[] = { path.c_str (), "--batch", "--eval", expr.c_str (), nullptr };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init (&actions);
  posix_spawn_file_actions_adddup2 (&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2 (&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2 (&actions, err, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init (&attr);
  sigset_t defaults, none;
  sigemptyset (&defaults);
  for (int sig : { SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGSEGV })
    sigaddset (&defaults, sig);
  sigemptyset (&none);
  posix_spawnattr_setsigdefault (&attr, &defaults);
  posix_spawnattr_setsigmask (&attr, &none);
  posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  spawned s;
  if (posix_spawn (&s.pid, path.c_str (), &actions, &attr, const_cast<char **> (argv),
                   environ) != 0)
    abort ();
  posix_spawnattr_destroy (&attr);
  posix_spawn_file_actions_destroy (&actions);
  return s;
}

// Run SETUP, write "ready" on standard error and run EXPR; send SIG once
// "ready" arrived and SETTLE (given the process) returned, and return the exit status; OUT and ERR get what it
// wrote.
int
signal_when_ready (const std::string &setup, const std::string &expr, int sig,
                   std::string &out, std::string &err,
                   const std::function<void (pid_t)> &settle = {})
{
  // Standard input stays open and empty until the run has ended.
  int errpipe[2], inpipe[2];
  if (pipe (errpipe) != 0 || pipe (inpipe) != 0)
    abort ();
  temp_output o;
  spawned s = spawn_batch_default_signals ("(progn " + setup + " (message \"ready\") " + expr + ")",
                                           inpipe[0], o.fd, errpipe[1]);
  close (errpipe[1]);
  close (inpipe[0]);
  err.clear ();
  char buf[256];
  ssize_t n;
  while (!contains (err, "ready\n") && (n = read (errpipe[0], buf, sizeof buf)) > 0)
    err.append (buf, n);
  if (settle)
    settle (s.pid);
  kill (s.pid, sig);
  err += run_tolva::slurp (errpipe[0]);
  close (errpipe[0]);
  int status = s.wait_status ();
  close (inpipe[1]);
  out = o.text ();
  return status;
}

}  // namespace

// One termination signal takes the orderly exit (the kill hook runs, the
// status is the signal's number) even when every Lisp thread waits, and
// when the run waits in select.
TEST (OutsideFaults, TerminationSignalEndsThreadWaits)
{
  const char *hook = "(setq kill-tolva-hook (list (lambda () (princ \"hook\")))) ";
  const char *waits[] = {
    // The main thread alone, in condition-wait.
    "(let* ((m (make-mutex)) (c (make-condition-variable m))) (mutex-lock m) (condition-wait c))",
    // The main thread in thread-join of a thread in condition-wait.
    "(thread-join (make-thread (lambda () (let ((m (make-mutex))) (mutex-lock m) "
    "(condition-wait (make-condition-variable m))))))",
    // The main thread in mutex-lock of a mutex a waiting thread holds.  The
    // holder waits on a condition of its own for ever: a holder that ended
    // (joining itself is an error) would let the main thread finish first.
    // The main thread yields until the holder has the mutex: one yield need
    // not let it run on a loaded machine.
    "(let ((m (make-mutex)) (held nil)) (make-thread (lambda () (mutex-lock m) (setq held t) "
    "(let ((m2 (make-mutex))) (mutex-lock m2) (condition-wait (make-condition-variable m2))))) "
    "(while (not held) (thread-yield)) (mutex-lock m))",
    // Select, for a process's output and for time to pass.
    "(let ((p (make-process :name \"c\" :command '(\"cat\") :connection-type 'pipe))) "
    "(while t (accept-process-output p)))",
    "(while t (sleep-for 100))",
  };
  for (const char *wait : waits)
    for (int sig : { SIGTERM, SIGINT, SIGHUP })
      {
        SCOPED_TRACE (std::string (strsignal (sig)) + " during " + wait);
        std::string out, err;
        int status = signal_when_ready (hook, wait, sig, out, err);
        EXPECT_EQ (status, sig);
        EXPECT_EQ (out, "hook");
      }
}

// A main thread stuck outside Lisp never reaches a safe point: opening a
// FIFO that no one writes blocks in the kernel, and the restarted call
// sees no signal.  The signal's own action ends the run after a grace
// period, saying why.
TEST (OutsideFaults, TerminationSignalEndsARunStuckOutsideLisp)
{
  char dir[] = "/tmp/tolva-fifo-XXXXXX";
  ASSERT_NE (mkdtemp (dir), nullptr);
  std::string fifo = std::string (dir) + "/f";
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  // The signal must come once the open waits, not before.
  auto in_open = [] (pid_t pid) {
    std::string path = "/proc/" + std::to_string (pid) + "/syscall";
    for (;;)
      {
        int fd = open (path.c_str (), O_RDONLY);
        if (fd < 0)
          return;   // gone: the checks below say how it ended
        std::string call = run_tolva::slurp (fd);
        close (fd);
        if (call.rfind (std::to_string (SYS_openat) + " ", 0) == 0)
          return;
        usleep (1000);
      }
  };
  std::string out, err;
  int status = signal_when_ready ("(setq kill-tolva-hook (list (lambda () (princ \"hook\"))))",
                                  "(insert-file-contents \"" + fifo + "\")", SIGTERM, out, err,
                                  in_open);
  unlink (fifo.c_str ());
  rmdir (dir);
  EXPECT_EQ (status, 128 + SIGTERM);
  EXPECT_EQ (out, "");
  EXPECT_TRUE (contains (err, "no safe point reached; exiting at once")) << err;
}

// A hang-up arriving during the orderly exit (the terminal going away sends
// one with the end of its input) lets the exit finish: the kill hook's work
// after it still happens.  A second SIGTERM still ends the run at once.
TEST (OutsideFaults, HangUpDuringTheOrderlyExitLetsItFinish)
{
  struct
  {
    const char *second;
    bool finishes;
  } cases[] = {
    { "SIGHUP", true },
    { "SIGTERM", false },
  };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.second);
      std::string expr = std::string ("(progn (setq kill-tolva-hook (list (lambda () "
                                      "(princ \"before\") (signal-process (tolva-pid) '")
                         + c.second + ") (sleep-for 0.2) (princ \" after\")))) "
                         "(signal-process (tolva-pid) 'SIGTERM) (sleep-for 10))";
      temp_output out, err;
      spawned s = spawn_batch (expr, out.fd, err.fd);
      int status = s.wait_status ();
      EXPECT_EQ (contains (out.text (), "before after"), c.finishes) << err.text ();
      EXPECT_EQ (status, c.finishes ? SIGTERM : 128 + SIGTERM);
    }
}

// A user signal is an input event; a fault ends the run with its own
// status after a native backtrace.
TEST (OutsideFaults, UserSignalsAreEventsAndFaultsShowAStack)
{
  std::string out, err;
  int status = signal_when_ready ("nil", "(prin1 (read-event nil nil 30))", SIGUSR1, out, err);
  EXPECT_EQ (status, 0);
  EXPECT_EQ (out, "sigusr1");

  status = signal_when_ready ("nil", "(sleep-for 30)", SIGSEGV, out, err);
  EXPECT_EQ (status, 128 + SIGSEGV);
  EXPECT_TRUE (contains (err, "\nBacktrace:\n")) << err;
}
