// Recursive edits and the top level: the recovery point that a machine
// stack overflow jumps to, entering a level with input blocked, and the
// top level unblocking input.  The top-level loop never returns, so each
// run of it happens in a child process that ends with `kill-tolva'.

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstring>

#include "command_loop/keyboard.h"
#include "lisp_test.h"

namespace {

// What the SIGSEGV handler does on a stack overflow: from the alternate
// signal stack, with every signal blocked, jump to the recovery point.
void
re_jump_to_command_loop (int)
{
  siglongjmp (return_to_command_loop, 1);
}

alignas (16) char re_alternate_stack[65536];

void
re_install_overflow_handler (void)
{
  stack_t ss;
  ss.ss_sp = re_alternate_stack;
  ss.ss_size = sizeof re_alternate_stack;
  ss.ss_flags = 0;
  sigaltstack (&ss, nullptr);
  struct sigaction action;
  memset (&action, 0, sizeof action);
  sigfillset (&action.sa_mask);
  action.sa_handler = re_jump_to_command_loop;
  action.sa_flags = SA_ONSTACK;
  sigaction (SIGSEGV, &action, nullptr);
}

// Run the top-level command loop in batch mode with the top-level form
// FORM, after the set-up forms SETUP.  Never returns.
[[noreturn]] void
re_run_top_level (const char *setup, const char *form)
{
  re_install_overflow_handler ();
  noninteractive_flag = true;
  command_loop_level = -1;
  // The Lisp library's share of a command round, cut to what these
  // commands need.
  eval_string ("(progn (defalias 'command-execute (function (lambda (cmd &rest _) (call-interactively cmd))))"
               " (defalias 'undo-auto--add-boundary (function (lambda () nil)))"
               " (defvar re-n 0) (defvar re-bound 'outer) (defvar re-map (make-sparse-keymap)) (use-global-map re-map)"
               " (define-key re-map \"q\" 'exit-recursive-edit)"
               " (define-key re-map \"o\" 're-overflow))");
  eval_string ("(defalias 're-overflow (function (lambda () (interactive) (recursive-edit-test-overflow))))");
  eval_string (setup);
  Vtop_level = Fcar (Fread_from_string (build_string (form), Qnil, Qnil));
  Frecursive_edit ();
  _exit (99);
}

// The second pass of the top-level form: report how the loop came back,
// then end the run.
constexpr const char *re_report
  = "(progn (princ (format \"%s|%d|%s|%s|\" internal--top-level-message (recursion-depth)"
    " (recursive-edit-test-segv-blocked) (condition-case nil (signal 'error nil) (error 'caught)))"
    " #'external-debugging-output) (kill-tolva 7))";

std::string
re_top_level (const char *first_pass)
{
  return std::string ("(progn (setq re-n (1+ re-n)) (if (= re-n 1) ") + first_pass + " "
         + re_report + "))";
}

}   // namespace

lisp_value Frecursive_edit_test_overflow (void);
DEFUN ("recursive-edit-test-overflow", Frecursive_edit_test_overflow,
       Srecursive_edit_test_overflow, 0, 0, 0,
       doc: /* Fault as a stack overflow does.  */)
  (void)
{
  raise (SIGSEGV);
  return Qnil;
}

lisp_value Frecursive_edit_test_segv_blocked (void);
DEFUN ("recursive-edit-test-segv-blocked", Frecursive_edit_test_segv_blocked,
       Srecursive_edit_test_segv_blocked, 0, 0, 0,
       doc: /* Whether SIGSEGV is blocked now.  */)
  (void)
{
  sigset_t mask;
  pthread_sigmask (SIG_BLOCK, nullptr, &mask);
  return sigismember (&mask, SIGSEGV) ? Qt : Qnil;
}

namespace {

class recursive_edit : public ::testing::Test
{
protected:
  void SetUp () override
  {
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    defsubr (&Srecursive_edit_test_overflow);
    defsubr (&Srecursive_edit_test_segv_blocked);
  }
};

// The top level comes back with the recovery message, at depth 0, with
// the signal mask of before the fault and a working handler stack: from
// the top-level form, from a command in a recursive edit, and after a
// recursive edit has returned (the recovery point is the outermost loop,
// not the frame of a level that no longer exists).
TEST_F (recursive_edit, StackOverflowRecoveryRestartsTheTopLevel)
{
  const char *expected = "^Re-entering top level after C stack overflow\\|0\\|nil\\|caught\\|$";
  struct
  {
    const char *name, *first_pass;
  } cases[] = {
    { "from the top-level form", "(let ((re-bound 'inner)) (recursive-edit-test-overflow))" },
    { "from a level", "(progn (setq unread-command-events (list ?o)) (recursive-edit))" },
    { "after a level returned",
      "(progn (setq unread-command-events (list ?q)) (recursive-edit) (recursive-edit-test-overflow))" },
  };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      std::string form = re_top_level (c.first_pass);
      EXPECT_EXIT (re_run_top_level ("nil", form.c_str ()), ::testing::ExitedWithCode (7), expected);
    }
  // Without a fault the top level says nothing unusual.
  EXPECT_EXIT (re_run_top_level ("nil", "(progn (princ internal--top-level-message"
                                        " #'external-debugging-output) (kill-tolva 7))"),
               ::testing::ExitedWithCode (7), "^Back to top level$");
}

// With input blocked a level could never read; it is not entered.
TEST_F (recursive_edit, NotEnteredWhileInputIsBlocked)
{
  intmax_t level = command_loop_level;
  block_input ();
  EXPECT_TRUE (NILP (Frecursive_edit ()));
  EXPECT_EQ (command_loop_level, level);
  totally_unblock_input ();
  EXPECT_EQ (interrupt_input_blocked, 0);
}

// `top-level' leaves with input unblocked, whoever blocked it.
TEST_F (recursive_edit, TopLevelUnblocksInput)
{
  block_input ();
  block_input ();
  lisp_value caught = internal_catch (Qtop_level, [] (lisp_value) { return Ftop_level (); }, Qnil);
  EXPECT_TRUE (NILP (caught));
  EXPECT_EQ (interrupt_input_blocked, 0);
}

}   // namespace
