// Start-up end to end: options, argument sorting, the load path, the Lisp
// command line, exit statuses and signals.

#include <gtest/gtest.h>

#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "run_tolva.h"

using run_tolva::options;
using run_tolva::result;
using run_tolva::run;
using run_tolva::temp_file;

namespace {

bool
has_text (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

// The source tree, where the tests run.
std::string
top_directory (void)
{
  char *cwd = getcwd (nullptr, 0);
  std::string dir = cwd;
  free (cwd);
  return dir;
}

struct start_case
{
  std::vector<std::string> args;
  const char *out;      // the whole of standard output
  const char *err;      // a part of standard error, or "" for none at all
  int status;
};

// Run C's arguments and check the output (where C gives one), the error
// text (a part of it, or none at all) and the status.
void
expect_run (const start_case &c)
{
  result r = run (c.args);
  if (c.out)
    {
      EXPECT_EQ (r.out, c.out);
    }
  if (*c.err)
    {
      EXPECT_TRUE (has_text (r.err, c.err)) << r.err;
    }
  else
    {
      EXPECT_EQ (r.err, "");
    }
  EXPECT_EQ (r.status, c.status);
}

TEST (StartUp, OptionsActingBeforeLisp)
{
  const start_case cases[] = {
    { { "-ttolva", "bootstrap" }, "", "tolva: Invalid ttolva mode 'bootstrap'\n", 1 },
    { { "--ttolva=nonsense", "--batch" }, "", "tolva: Invalid ttolva mode 'nonsense'\n", 1 },
    { { "--dump-file=/no/such.pdmp", "--batch" }, "",
      "tolva: could not load dump file \"/no/such.pdmp\": could not open file\n", 1 },
    { { "--dump-file", "/etc/passwd", "--batch" }, "",
      "tolva: could not load dump file \"/etc/passwd\": not a dump file\n", 1 },
    { { "-batch", "-chdir" }, "", "tolva: Option '-chdir' requires an argument\n", 1 },
    { { "--batch", "--chdir", "/no/such/dir" }, "", "Can't chdir to /no/such/dir: No such file", 1 },
    // --version wins over --fingerprint; "--vers" abbreviates it.
    { { "--fingerprint", "--vers" }, nullptr, "", 0 },
  };
  for (const start_case &c : cases)
    {
      SCOPED_TRACE (c.args[0]);
      expect_run (c);
    }
}

TEST (StartUp, VersionAndHelp)
{
  result r = run ({ "--version", "--batch" });
  EXPECT_EQ (r.out.rfind ("WYX Tolva 0.1.0\n", 0), 0u) << r.out;
  EXPECT_EQ (r.status, 0);
  // "--v" is ambiguous to the sorting, but still selects the version.
  r = run ({ "--v" });
  EXPECT_TRUE (has_text (r.err, "Option '--v' matched multiple standard arguments")) << r.err;
  EXPECT_EQ (r.out.rfind ("WYX Tolva", 0), 0u);
  r = run ({ "--help" });
  EXPECT_TRUE (has_text (r.out, "--batch")) << r.out;
  EXPECT_EQ (r.status, 0);
}

// What the command line in Lisp sees, after sorting and after the options
// the executable consumed.
TEST (StartUp, ArgumentsAreSortedAndConsumed)
{
  temp_file script ("(prin1 (cdr command-line-args))\n(kill-tolva)\n");
  const char *show = "(prin1 (cdr command-line-args))";
  const start_case cases[] = {
    // -batch and -nl are consumed; the rest keep their order.  With -nl
    // the top level loads the file of the leading -l.
    { { "-l", script.name, "x", "-batch", "y", "-nl" },
      nullptr, "", 0 },
    // Higher priorities first; -Q is noted and left for Lisp.
    { { "x", "--eval", show, "-Q", "--batch" },
      "(\"-Q\" \"x\" \"--eval\" \"(prin1 (cdr command-line-args))\")", "", 0 },
    // A repeated option without arguments is dropped.
    { { "-batch", "-batch", "--eval", show }, "(\"--eval\" \"(prin1 (cdr command-line-args))\")",
      "", 0 },
    // After "--" nothing is an option: -batch stays, and the run is not
    // in batch mode; its display needs a terminal, which standard input
    // is not, so it stops before any Lisp runs.
    { { "--eval", show, "--", "-batch" }, "", "standard input is not a tty", 1 },
    // "--chdir=DIR" is one element.
    { { "--chdir=/tmp", "--batch", "--eval", "(prin1 (cdr command-line-args))" },
      "(\"--eval\" \"(prin1 (cdr command-line-args))\")", "", 0 },
  };
  for (const start_case &c : cases)
    {
      SCOPED_TRACE (c.args[0] + " " + c.args[1]);
      result r = run (c.args);
      if (c.out)
        {
          EXPECT_EQ (r.out, c.out);
        }
      EXPECT_EQ (r.status, c.status);
      EXPECT_TRUE (*c.err ? has_text (r.err, c.err) : !has_text (r.err, "rror")) << r.err;
    }
  result r = run ({ "-l", script.name, "x", "-batch", "y", "-nl" });
  EXPECT_EQ (r.out, "(\"-l\" \"" + script.name + "\" \"x\" \"y\")");
}

TEST (StartUp, ScriptOptionForms)
{
  temp_file script ("#!/usr/bin/env -S tolva --script\n"
                    ";; -*- lexical-binding: t -*-\n"
                    "(prin1 (let ((x 1)) (funcall (lambda () x))))\n"
                    "(prin1 (cdr command-line-args))\n");
  // Both forms leave "-scriptload FILE" for Lisp and nothing else moves.
  for (const std::string &form : { std::string ("--script"), std::string ("--script=") })
    {
      std::vector<std::string> args;
      if (form == "--script")
        args = { "--script", script.name, "a", "-Q" };
      else
        args = { "--script=" + script.name, "a", "-Q" };
      result r = run (args);
      SCOPED_TRACE (form);
      EXPECT_EQ (r.out, "1(\"-Q\" \"-scriptload\" \"" + script.name + "\" \"a\")");
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.status, 0);
    }
  result r = run ({ "-x", script.name });
  EXPECT_EQ (r.out, "1(\"-scripteval\" \"" + script.name + "\")");
  EXPECT_EQ (r.status, 0);
}

TEST (StartUp, ExitStatuses)
{
  const start_case cases[] = {
    { { "--batch", "--eval", "(kill-tolva 3)" }, "", "", 3 },
    { { "--batch", "--eval", "(kill-tolva -1)" }, "", "", 255 },
    { { "--batch", "--eval", "(kill-tolva \"stuffed\")" }, "", "", 0 },
    { { "--batch", "--eval", "(kill-tolva nil)" }, "", "", 0 },
    { { "--batch", "--eval", "(princ \"done\")" }, "done", "", 0 },
    { { "--batch", "--eval", "(princ (+ 1 2))" }, "3", "", 0 },
    { { "--batch", "--eval", "(car 1)" }, "", "Wrong type argument: listp, 1\n", 255 },
    { { "--batch", "--frobnicate" }, "", "Unknown option ", 255 },
    { { "--batch", "--eval", "(princ 1) x" }, "",
      "Trailing garbage following expression:  x\n", 255 },
    { { "--batch", "--eval=(princ 1)", "-f", "ignore" }, "1", "", 0 },
    // An error in kill-tolva-hook is reported; the exit goes on with the
    // status asked for.
    { { "--batch", "--eval",
        "(progn (defun boom () (error \"boom\")) (setq kill-tolva-hook '(boom)) (kill-tolva 3))" },
      "", "Error in kill-tolva-hook (boom): (error \"boom\")\n", 3 },
  };
  for (const start_case &c : cases)
    {
      SCOPED_TRACE (c.args.back ());
      expect_run (c);
    }
}

TEST (StartUp, RestartNeedsTheExecutable)
{
  // Not found on an empty PATH: there is nothing to re-execute (and the
  // library must be named, as the tree is not found either).
  options opts;
  opts.env = { "PATH=/nonexistent", "TOLVALOADPATH=" + top_directory () + "/lisp" };
  opts.argv0 = "tolva-by-another-name";
  result r = run ({ "--batch", "--eval", "(kill-tolva nil t)" }, opts);
  EXPECT_TRUE (has_text (r.err, "Unknown Tolva executable\n")) << r.err;
  EXPECT_EQ (r.status, 255);
}

TEST (StartUp, BacktraceBeforeTheMessage)
{
  result r = run ({ "--batch", "--eval", "(setq backtrace-on-error-noninteractive nil)",
                    "--eval", "(car 1)" });
  EXPECT_EQ (r.err, "Wrong type argument: listp, 1\n");
  r = run ({ "--batch", "--eval", "(defun fails () (car 1))", "--eval", "(fails)" });
  EXPECT_EQ (r.err.rfind ("\nError: wrong-type-argument (listp 1)\n  car(1)\n  fails()\n", 0), 0u)
    << r.err;
  EXPECT_EQ (r.status, 255);
}

TEST (StartUp, LoadPath)
{
  std::string lisp = top_directory () + "/lisp";
  result r = run ({ "--batch", "--eval", "(prin1 load-path)" },
                  { { "TOLVALOADPATH=/nonexistent-a::/nonexistent-b" }, "", "", "" });
  EXPECT_EQ (r.out.rfind ("(\"/nonexistent-a\" ", 0), 0u) << r.out;
  EXPECT_TRUE (has_text (r.out, " \"" + lisp + "\" \"/nonexistent-b\")")) << r.out;
  EXPECT_TRUE (has_text (r.err, "Warning: Lisp directory '/nonexistent-a': No such file or directory\n"))
    << r.err;
  EXPECT_EQ (r.status, 0);

  // -L puts a directory in front.
  r = run ({ "--batch", "-L", "/tmp", "--eval", "(prin1 (car load-path))" });
  EXPECT_EQ (r.out, "\"/tmp\"");

  // An uninstalled tree: the library is found beside the build; -Q keeps
  // the site-lisp directories out.
  r = run ({ "--batch", "-Q", "--eval",
             "(prin1 (list load-path installation-directory invocation-name))" });
  EXPECT_EQ (r.out, "((\"" + lisp + "\") \"" + top_directory () + "/\" \"tolva\")");
}

// What only a run without a dump does, seen through the bare copy (the
// executable alone in build/bare/, where no dump is found).
TEST (StartUp, BareRuns)
{
  options bare = run_tolva::bare_options ();
  result r = run ({ "--fingerprint" }, bare);
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, "Not initialized\n");
  EXPECT_EQ (r.status, 1);

  // With no library the run waits for keys; the end of input ends it.
  r = run ({ "--batch", "-nl" }, bare);
  EXPECT_TRUE (has_text (r.err, "Bare impure Tolva (standard Lisp code not loaded)\n")) << r.err;
  EXPECT_EQ (r.status, 1);

  // Without an empty element TOLVALOADPATH is the whole path: the library
  // is not found.
  options nowhere = bare;
  nowhere.env = { "TOLVALOADPATH=/tmp" };   // in place of the checkout's lisp/
  r = run ({ "--batch" }, nowhere);
  EXPECT_TRUE (has_text (r.err, "Cannot open load file: No such file or directory, loadup.tl"))
    << r.err;
  EXPECT_EQ (r.status, 255);

  // With the library named it loads, and its constants end up pure; the
  // command line then runs with pure copying off.
  r = run ({ "--batch", "--eval",
             "(prin1 (list purify-flag (> pure-bytes-used 0) (let ((r nil)) (dolist (x (list 1 2)) (push x r)) r)))" },
           bare);
  EXPECT_EQ (r.out, "(nil t (2 1))");
  EXPECT_EQ (r.status, 0);
}

// Run a batch script that writes "ready" on standard error once it sleeps;
// then send SIG and return what it did.
result
signal_during_sleep (int sig, const char *setup)
{
  int errpipe[2], outpipe[2];
  if (pipe (errpipe) != 0 || pipe (outpipe) != 0)
    abort ();
  std::string path = run_tolva::tolva_path ();
  std::string expr = std::string ("(progn ") + setup + " (message \"ready\") (sleep-for 30))";
  const char *argv[] = { path.c_str (), "--batch", "--eval", expr.c_str (), nullptr };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init (&actions);
  posix_spawn_file_actions_adddup2 (&actions, outpipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2 (&actions, errpipe[1], STDERR_FILENO);
  pid_t pid;
  posix_spawn (&pid, path.c_str (), &actions, nullptr, const_cast<char **> (argv), environ);
  posix_spawn_file_actions_destroy (&actions);
  close (errpipe[1]);
  close (outpipe[1]);
  std::string err;
  char buf[256];
  ssize_t n;
  while (!has_text (err, "ready\n") && (n = read (errpipe[0], buf, sizeof buf)) > 0)
    err.append (buf, n);
  kill (pid, sig);
  result r;
  r.out = run_tolva::slurp (outpipe[0]);
  r.err = err + run_tolva::slurp (errpipe[0]);
  int wstatus;
  waitpid (pid, &wstatus, 0);
  r.status = run_tolva::decode_status (wstatus);
  close (errpipe[0]);
  close (outpipe[0]);
  return r;
}

TEST (StartUp, TerminationSignalsTakeTheOrderlyExit)
{
  result r = signal_during_sleep (SIGTERM, "(setq kill-tolva-hook (list (lambda () (princ \"bye\"))))");
  EXPECT_EQ (r.status, 15);
  EXPECT_EQ (r.out, "bye");
  r = signal_during_sleep (SIGHUP, "nil");
  EXPECT_EQ (r.status, 1);
  // Without the orderly exit the signal's own action ends the run.
  r = signal_during_sleep (SIGTERM, "(setq attempt-orderly-shutdown-on-fatal-signal nil "
                                    "kill-tolva-hook (list (lambda () (princ \"bye\"))))");
  EXPECT_EQ (r.status, 128 + SIGTERM);
  EXPECT_EQ (r.out, "");
}

TEST (StartUp, WritingToAClosedPipeIsAnError)
{
  int outpipe[2];
  if (pipe (outpipe) != 0)
    abort ();
  close (outpipe[0]);
  char errname[] = "/tmp/tolva-pipe-err-XXXXXX";
  int errfd = mkstemp (errname);
  std::string path = run_tolva::tolva_path ();
  const char *argv[] = { path.c_str (), "--batch", "--eval",
                         "(while t (princ \"output that nobody reads\\n\"))", nullptr };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init (&actions);
  posix_spawn_file_actions_adddup2 (&actions, outpipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2 (&actions, errfd, STDERR_FILENO);
  pid_t pid;
  posix_spawn (&pid, path.c_str (), &actions, nullptr, const_cast<char **> (argv), environ);
  posix_spawn_file_actions_destroy (&actions);
  close (outpipe[1]);
  int wstatus;
  waitpid (pid, &wstatus, 0);
  lseek (errfd, 0, SEEK_SET);
  std::string err = run_tolva::slurp (errfd);
  close (errfd);
  unlink (errname);
  EXPECT_TRUE (WIFEXITED (wstatus));
  EXPECT_EQ (run_tolva::decode_status (wstatus), 255);
  EXPECT_TRUE (has_text (err, "Write error: Broken pipe, standard output\n")) << err;
}

}  // namespace
