// A batch run under faults from outside: signals its parent ignores,
// standard error as a broken pipe, standard output on a full device.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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
