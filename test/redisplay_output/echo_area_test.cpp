// The echo buffers and the message stack, the log's own entry point, and
// calls from redisplay that must not let an error out.

#include <gtest/gtest.h>

#include <string>

#include "buffers/buffer.h"
#include "lisp_test.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/messages.h"

namespace {

// Put TEXT into a fresh current echo buffer, as showing a message does.
bool
insert_message_text (ptrdiff_t, lisp_value text)
{
  insert_from_string (text, 0, 0, SCHARS (text), SBYTES (text), false);
  return true;
}

void
set_echo_text (const char *text)
{
  EXPECT_TRUE (with_echo_area_buffer (nullptr, -1, insert_message_text, 0, build_string (text)));
}

std::string
echo_text (void)
{
  lisp_value m = current_message ();
  return STRINGP (m) ? bytes_of (m) : std::string ("<nil>");
}

// The last LINES lines of the log.
std::string
log_tail (int lines = 1)
{
  std::string form = "(save-current-buffer (set-buffer \"*Messages*\") (buffer-substring"
                     " (line-beginning-position " + std::to_string (1 - lines) + ") (point-max)))";
  return bytes_of (eval_string (form.c_str ()));
}

TEST (EchoArea, TheCurrentMessageLivesInAnEchoBuffer)
{
  lisp_value before = Fcurrent_buffer ();
  set_echo_text ("hello");
  EXPECT_EQ (echo_text (), "hello");
  // The caller's buffer is current again, and the echo buffer has no undo.
  EXPECT_TRUE (EQ (Fcurrent_buffer (), before));
  lisp_value echo = Fget_buffer (build_string (" *Echo Area 0*"));
  ASSERT_TRUE (BUFFERP (echo));
  EXPECT_TRUE (EQ (XBUFFER (echo)->undo_list, Qt));

  // A killed echo buffer is made again.
  Fkill_buffer (echo);
  set_echo_text ("again");
  EXPECT_EQ (echo_text (), "again");

  truncate_echo_area (0);
  EXPECT_EQ (echo_text (), "<nil>");
}

TEST (EchoArea, TheMessageStackSavesAndRestores)
{
  set_echo_text ("saved");
  EXPECT_TRUE (push_message ());
  clear_message (true, true);
  EXPECT_EQ (echo_text (), "<nil>");
  EXPECT_FALSE (push_message ());
  pop_message_unwind ();
  pop_message_unwind ();
  check_message_stack ();
}

TEST (EchoArea, AClearMessageFunctionCanKeepTheMessage)
{
  set_echo_text ("kept");
  eval_string ("(fset 'ec-test-keep (function (lambda () 'dont-clear-message)))");
  eval_string ("(setq clear-message-function 'ec-test-keep)");
  clear_message (true, true);
  EXPECT_EQ (echo_text (), "kept");
  // One that signals is logged and the message goes.
  eval_string ("(fset 'ec-test-fail (function (lambda () (signal 'error (list \"no\")))))");
  eval_string ("(setq clear-message-function 'ec-test-fail)");
  clear_message (true, true);
  eval_string ("(setq clear-message-function nil)");
  EXPECT_EQ (echo_text (), "<nil>");
  EXPECT_EQ (log_tail (), "Error during redisplay: (ec-test-fail) signaled (error \"no\")\n");
}

TEST (MessageLog, AddToLogFormatsLispArguments)
{
  add_to_log ("%s has %S at 100%%", build_string ("x"), list2 (make_fixnum (1), Qt));
  EXPECT_EQ (log_tail (), "x has (1 t) at 100%\n");
  // A log line left open by printed output is ended first.
  message_dolog ("partial", 7, false, false);
  message_log_maybe_newline ();
  add_to_log ("after");
  EXPECT_EQ (log_tail (2), "partial\nafter\n");
}

TEST (SafeCalls, AnErrorIsLoggedAndGivesNil)
{
  eval_string ("(fset 'ec-test-fn (function (lambda (x) (list x inhibit-redisplay))))");
  EXPECT_EQ (bytes_of (Fprin1_to_string (dsafe_call1 (intern ("ec-test-fn"), make_fixnum (3)), Qnil,
                                         Qnil)),
             "(3 t)");
  EXPECT_TRUE (NILP (dsafe_call1 (intern ("car"), make_fixnum (3))));
  EXPECT_EQ (log_tail (), "Error during redisplay: (car 3) signaled (wrong-type-argument listp 3)\n");

  // Nothing is called while evaluation is inhibited.
  eval_string ("(setq inhibit-eval-during-redisplay t)");
  EXPECT_TRUE (NILP (dsafe_call1 (intern ("ec-test-fn"), make_fixnum (3))));
  eval_string ("(setq inhibit-eval-during-redisplay nil)");

  // With backtraces asked for, the error also leaves a trace in a buffer.
  Fload (build_string ("lisp/subr.tl"), Qnil, Qt, Qt, Qt);
  Fload (build_string ("lisp/debug-early.tl"), Qnil, Qt, Qt, Qt);
  eval_string ("(setq backtrace-on-redisplay-error t)");
  EXPECT_TRUE (NILP (dsafe_call1 (intern ("car"), make_fixnum (4))));
  eval_string ("(setq backtrace-on-redisplay-error nil)");
  lisp_value trace = Fget_buffer (build_string ("*Redisplay-trace*"));
  ASSERT_TRUE (BUFFERP (trace));
  EXPECT_NE (bytes_of (eval_string ("(save-current-buffer (set-buffer \"*Redisplay-trace*\")"
                                    " (buffer-string))"))
               .find ("Error: wrong-type-argument (listp 4)"),
             std::string::npos);
}

} // namespace
