// The batch mode end to end: what a run prints and its exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tolva.h"

namespace {

using run_result = run_tolva::result;

struct batch_case
{
  const char *expr;
  const char *out;
  const char *err;   // the end of standard error: an error's backtrace comes before
  int status;
};

bool
ends_with (const std::string &text, const std::string &end)
{
  return text.size () >= end.size () && !text.compare (text.size () - end.size (), end.size (), end);
}

const batch_case cases[] = {
  { "(prin1 (let ((x 1)) (list (let ((x 2) (y x)) y) (let* ((x 2) (y x)) y))))",
    "(1 2)", "", 0 },
  { "(if t)", "", "Wrong number of arguments: if, 1\n", 255 },
  { "(setq a 1 b)", "", "Wrong number of arguments: setq, 3\n", 255 },
  { "(prin1 (catch 'done (unwind-protect (throw 'done 1) (princ \"u\"))))", "u1", "", 0 },
  { "(throw nil 1)", "", "No catch for tag: nil, 1\n", 255 },
  { "(prin1 (condition-case e (car 1) (error e)))", "(wrong-type-argument listp 1)", "", 0 },
  { "(progn (defalias 'f (function (lambda (n) (f n)))) (let ((max-lisp-eval-depth 50)) (f 0)))",
    "", "Lisp nesting exceeds `max-lisp-eval-depth': 101\n", 255 },
  { "(prin1 (list (apply 'list 1 2 '(3 4)) "
    "(funcall (function (lambda (&optional a &rest b) (list a b))) 1 2 3)))",
    "((1 2 3 4) (1 (2 3)))", "", 0 },
  // Output written before the error is kept.
  { "(progn (princ \"before\") (car 1))", "before", "Wrong type argument: listp, 1\n", 255 },
  // Unwind forms run before the message is printed.
  { "(unwind-protect (car 1) (princ \"cleanup\"))", "cleanup",
    "Wrong type argument: listp, 1\n", 255 },
  // A throw to top-level ends the command line; the run then waits for
  // keys, and the end of input ends it with status 1.
  { "(progn (princ 1) (throw 'top-level t) (princ 2))", "1", "", 1 },
  { "(kill-tolva 3)", "", "", 3 },
  { "(kill-tolva -1)", "", "", 255 },
  { "(kill-tolva 256)", "", "", 0 },
  { "(kill-tolva '(4))", "", "", 0 },
  // kill-tolva runs its hook; an error there is reported and does not stop
  // the exit.
  { "(progn (defalias 'bye (function (lambda () (princ \"bye\")))) "
    "(defalias 'boom (function (lambda () (car 1)))) "
    "(setq kill-tolva-hook (list 'boom 'bye)) (kill-tolva 7))",
    "bye", "Error in kill-tolva-hook (boom): (wrong-type-argument listp 1)\n", 7 },
  // An error without a `top-level' catch around it ends the run.
  { "(signal 'no-such-condition '(1))", "", "peculiar error: 1\n", 255 },
};

TEST (BatchMode, EvalExpressions)
{
  for (const batch_case &c : cases)
    {
      SCOPED_TRACE (c.expr);
      run_result r = run_tolva::run ({ "--batch", "--eval", c.expr });
      EXPECT_EQ (r.out, c.out);
      if (*c.err)
        {
          EXPECT_TRUE (ends_with (r.err, c.err)) << r.err;
        }
      else
        {
          EXPECT_EQ (r.err, "");
        }
      EXPECT_EQ (r.status, c.status);
    }
}

TEST (BatchMode, ActionsRunInOrder)
{
  run_result r = run_tolva::run ({ "--batch", "--eval", "(princ 1)", "--eval=(princ 2)", "--eval",
                              "(car 1)", "--eval", "(princ 3)" });
  EXPECT_EQ (r.out, "12");
  EXPECT_EQ (r.status, 255);
}

TEST (BatchMode, LoadsFiles)
{
  char name[] = "/tmp/tolva-load-test-XXXXXX";
  int fd = mkstemp (name);
  std::string text = ";; a comment\n(defalias 'twice (function (lambda (x) (list x x))))\n"
                     "(prin1 (twice \"é\")) ; trailing comment\n\n";
  ASSERT_EQ (write (fd, text.data (), text.size ()), ssize_t (text.size ()));
  close (fd);
  run_result r = run_tolva::run ({ "--batch", "-l", name, "--eval", "(prin1 (twice 1))" });
  unlink (name);
  EXPECT_EQ (r.out, "(\"é\" \"é\")(1 1)");
  EXPECT_EQ (r.status, 0);

  r = run_tolva::run ({ "--batch", "-l", "/nonexistent/file.tl" });
  EXPECT_EQ (r.status, 255);
  EXPECT_NE (r.err.find ("Cannot open load file"), std::string::npos);
}

TEST (BatchMode, DeepRecursionIsAnErrorNotACrash)
{
  run_result r = run_tolva::run ({ "--batch", "--eval",
                              "(progn (defalias 'f (function (lambda (n) (f n)))) "
                              "(setq max-lisp-eval-depth most-positive-fixnum) (f 0))" });
  EXPECT_EQ (r.status, 255);
  size_t last_line = r.err.rfind ('\n', r.err.size () - 2) + 1;
  EXPECT_EQ (r.err.find ("Lisp nesting exceeds `max-lisp-eval-depth': ", last_line), last_line)
    << r.err;
}

}  // namespace
