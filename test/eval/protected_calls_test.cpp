// Calls from native code that must not fail, and calls that show a
// message when they take long: a muted error leaves its trace in the
// message log; the delayed message shows only when the function outlives
// its timeout, on a native timer whose clock the test moves by hand.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lisp_test.h"
#include "os_services/atimer.h"
#include "lisp_eval/eval_internal.h"
#include "portability/timespec.h"
#include "redisplay_output/messages.h"

namespace {

// The last line of the message log.
std::string
pc_last_logged (void)
{
  return bytes_of (eval_string ("(save-current-buffer (set-buffer (get-buffer-create \"*Messages*\"))"
                                "  (buffer-substring (line-beginning-position 0) (point-max)))"));
}

} // namespace

TEST (ProtectedCalls, AMutedErrorIsLogged)
{
  struct
  {
    const char *name;
    std::function<lisp_value ()> call;
    const char *logged;
  } cases[] = {
    { "safe_funcall",
      [] {
        lisp_value args[] = { intern ("car"), make_fixnum (3) };
        return safe_funcall (2, args);
      },
      "Error muted by safe_call: (car 3) signaled (wrong-type-argument listp 3)\n" },
    { "safe_eval",
      [] { return safe_eval (eval_string ("'(signal 'error '(\"pc\"))")); },
      "Error muted by safe_call: (eval (signal 'error '(\"pc\")) t) signaled (error \"pc\")\n" },
  };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      EXPECT_TRUE (NILP (c.call ()));
      EXPECT_EQ (pc_last_logged (), c.logged);
    }
}

namespace {

struct timespec pc_now;

struct timespec
pc_clock (void)
{
  return pc_now;
}

// The test's clock in place of the wall clock.  A message shown is also
// logged, which is where the test sees it: the test has no display.
class DelayedMessage : public ::testing::Test
{
protected:
  void SetUp () override
  {
    init_atimer ();
    atimer_clock = pc_clock;
    pc_now = { 1000, 0 };
    eval_string ("(defalias 'pc-wait (function (lambda (s) (pc-advance s) 'done)))");
  }
  void TearDown () override
  {
    turn_on_atimers (false);
    init_atimer ();
    atimer_clock = current_timespec;
    pending_signals = false;
  }
  // Whether a message was shown since the last call.  (A repeated mark
  // is folded into one line that counts the repeats.)
  static bool shown (void)
  {
    bool any = pc_last_logged ().rfind ("pc-mark", 0) != 0;
    add_to_log ("pc-mark");
    return any;
  }
};

} // namespace

// Move the test's clock on by SECONDS and run the native timers due.
lisp_value Fpc_advance (lisp_value seconds);
DEFUN ("pc-advance", Fpc_advance, Spc_advance, 1, 1, 0,
       doc: /* Move the test's clock on by SECONDS and run what is due.  */)
  (lisp_value seconds)
{
  pc_now.tv_sec += XFIXNUM (seconds);
  do_pending_atimers ();
  return Qnil;
}

TEST_F (DelayedMessage, ShowsOnlyWhenTheCallOutlivesItsTimeout)
{
  defsubr (&Spc_advance);
  shown ();
  // Longer than the timeout: the message shows while the call runs.
  EXPECT_EQ (bytes_of (Fsymbol_name (eval_string (
               "(funcall-with-delayed-message 2 \"Working...\" (function (lambda () (pc-wait 3))))"))),
             "done");
  EXPECT_EQ (pc_last_logged (), "Working...\n");
  shown ();

  // Shorter: nothing shows, then or later; the timer went with the call.
  eval_string ("(funcall-with-delayed-message 2 \"Working...\" (function (lambda () (pc-wait 1))))");
  Fpc_advance (make_fixnum (5));
  EXPECT_FALSE (shown ());

  // A call that signals takes its timer with it too.
  lisp_value err = catch_signal ([] {
    eval_string ("(funcall-with-delayed-message 2 \"Working...\" (function (lambda () (signal (quote error) (list \"pc\")))))");
  });
  EXPECT_EQ (error_message (err), "pc");
  Fpc_advance (make_fixnum (5));
  EXPECT_FALSE (shown ());

  // The arguments are checked first.
  for (const char *form : { "(funcall-with-delayed-message \"2\" \"m\" #'ignore)",
                            "(funcall-with-delayed-message 2 'm #'ignore)" })
    EXPECT_EQ (bytes_of (Fsymbol_name (Fcar (catch_signal ([form] { eval_string (form); })))),
               "wrong-type-argument")
      << form;
}
