// Running hooks safely: a failing function is reported and taken out of
// the hook, and the others still run.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "lisp_test.h"
#include "command_loop/tolva.h"
#include "buffers/buffer.h"

namespace {

std::string
sh_printed (lisp_value obj)
{
  lisp_value s = Fprin1_to_string (obj, Qnil, Qnil);
  return std::string (SSDATA (s), SBYTES (s));
}

// Run FN with standard error going to a file; return what was written.
template <typename F>
std::string
capture_stderr (F fn)
{
  fflush (stderr);
  char name[] = "/tmp/tolva-hook-err-XXXXXX";
  int fd = mkstemp (name);
  int saved = dup (STDERR_FILENO);
  dup2 (fd, STDERR_FILENO);
  fn ();
  fflush (stderr);
  dup2 (saved, STDERR_FILENO);
  close (saved);
  std::string text;
  char buf[4096];
  lseek (fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read (fd, buf, sizeof buf)) > 0)
    text.append (buf, n);
  close (fd);
  unlink (name);
  return text;
}

class SafeHooks : public ::testing::Test
{
protected:
  void SetUp () override
  {
    eval_string ("(progn (setq hook-log nil)"
                 " (defalias 'hook-ok (function (lambda (&rest args) (setq hook-log (cons (cons 'ok args) hook-log)))))"
                 " (defalias 'hook-fail (function (lambda (&rest args) (signal 'error (list \"boom\")))))"
                 " (defalias 'hook-quit-state (function (lambda () (setq hook-log (cons inhibit-quit hook-log))))))");
  }
};

TEST_F (SafeHooks, FailingFunctionIsReportedAndRemoved)
{
  eval_string ("(setq test-hook (list 'hook-ok 'hook-fail 'hook-ok 'hook-fail))");
  std::string err = capture_stderr ([] { safe_run_hooks (intern ("test-hook")); });
  // Every other function ran, and both entries of the failing one are
  // gone.  The run goes on over the list it started with, so the second
  // entry failed too.
  EXPECT_EQ (sh_printed (eval_string ("hook-log")), "((ok) (ok))");
  EXPECT_EQ (sh_printed (eval_string ("test-hook")), "(hook-ok hook-ok)");
  std::string line = "Error in test-hook (hook-fail): (error \"boom\")\n";
  EXPECT_EQ (err, line + line);
}

TEST_F (SafeHooks, SingleFunctionStaysAndQuitIsInhibited)
{
  eval_string ("(setq test-hook 'hook-fail)");
  std::string err = capture_stderr ([] { safe_run_hooks (intern ("test-hook")); });
  EXPECT_EQ (sh_printed (eval_string ("test-hook")), "hook-fail");
  EXPECT_EQ (err, "Error in test-hook (hook-fail): (error \"boom\")\n");

  eval_string ("(setq test-hook '(hook-quit-state))");
  safe_run_hooks (intern ("test-hook"));
  EXPECT_EQ (sh_printed (eval_string ("hook-log")), "(t)");
}

TEST_F (SafeHooks, TwoArgumentsReachEveryFunction)
{
  eval_string ("(setq test-hook (list 'hook-fail 'hook-ok))");
  capture_stderr ([] { safe_run_hooks_2 (intern ("test-hook"), make_fixnum (1), Qt); });
  EXPECT_EQ (sh_printed (eval_string ("hook-log")), "((ok 1 t))");
  EXPECT_EQ (sh_printed (eval_string ("test-hook")), "(hook-ok)");
}

TEST_F (SafeHooks, UnboundOrEmptyHookDoesNothing)
{
  EXPECT_TRUE (NILP (catch_signal ([] { safe_run_hooks (intern ("never-bound-hook")); })));
  eval_string ("(setq test-hook nil)");
  EXPECT_TRUE (NILP (catch_signal ([] { safe_run_hooks (intern ("test-hook")); })));
  EXPECT_EQ (sh_printed (eval_string ("hook-log")), "nil");
}

// The command hooks of a buffer with long lines see the text around point
// only (half the region size each way, the start moved back at most the
// line-start search limit), under a label that keeps `widen' inside; the
// whole text and point come back afterwards.  Other buffers, and the other hooks, see it all.
TEST_F (SafeHooks, CommandHooksOfLongLineBufferAreNarrowed)
{
  eval_string ("(progn (set-buffer (get-buffer-create \" long-lines\")) (erase-buffer)"
               " (insert (make-string 3000 ?x)) (goto-char 1500)"
               " (setq test-hook (list (function (lambda ()"
               "   (let ((bounds (list (point-min) (point-max))))"
               "     (widen) (goto-char (point-min))"
               "     (setq hook-log (cons (list bounds (point-min) (point-max)) hook-log))))))))");
  intmax_t saved = long_line_optimizations_region_size;
  long_line_optimizations_region_size = 1000;
  current_buffer->long_line_optimizations_p = true;
  safe_run_hooks_maybe_narrowed (intern ("test-hook"));
  std::string after_narrowed = sh_printed (eval_string ("(list (point) (point-min) (point-max))"));
  safe_run_hooks (intern ("test-hook"));
  current_buffer->long_line_optimizations_p = false;
  safe_run_hooks_maybe_narrowed (intern ("test-hook"));
  long_line_optimizations_region_size = saved;
  EXPECT_EQ (after_narrowed, "(1500 1 3001)");
  EXPECT_EQ (sh_printed (eval_string ("(nreverse hook-log)")),
             "(((872 2000) 872 2000) ((1 3001) 1 3001) ((1 3001) 1 3001))");
}

}  // namespace
