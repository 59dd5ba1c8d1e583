// Lisp threads from native code: waiting on descriptors through
// thread_select while another thread runs Lisp.

#include "lisp_test.h"
#include "lisp_eval/thread.h"

#include <cstring>
#include <unistd.h>

namespace {

int pipe_fds[2];

}  // namespace

lisp_value Fthread_test_wait_pipe (void);
DEFUN ("thread-test-wait-pipe", Fthread_test_wait_pipe, Sthread_test_wait_pipe, 0, 0, 0,
       doc: /* Wait until the test pipe is readable; the byte read.  */)
  (void)
{
  fd_set rfds;
  FD_ZERO (&rfds);
  FD_SET (pipe_fds[0], &rfds);
  int n = thread_select (pselect, pipe_fds[0] + 1, &rfds, nullptr, nullptr, nullptr, nullptr);
  if (n != 1)
    error ("select failed");
  unsigned char c;
  if (read (pipe_fds[0], &c, 1) != 1)
    error ("read failed");
  return make_fixnum (c);
}

lisp_value Fthread_test_write_pipe (lisp_value byte);
DEFUN ("thread-test-write-pipe", Fthread_test_write_pipe, Sthread_test_write_pipe, 1, 1, 0,
       doc: /* Write BYTE to the test pipe.  */)
  (lisp_value byte)
{
  unsigned char c = XFIXNUM (byte);
  if (write (pipe_fds[1], &c, 1) != 1)
    error ("write failed");
  return Qnil;
}

lisp_value Fthread_test_in_select_p (lisp_value thread);
DEFUN ("thread-test-in-select-p", Fthread_test_in_select_p, Sthread_test_in_select_p, 1, 1, 0,
       doc: /* Whether THREAD has let go of the lock in thread_select.  */)
  (lisp_value thread)
{
  return XTHREAD (thread)->not_holding_lock ? Qt : Qnil;
}

lisp_value Fthread_test_hold_across_lock (lisp_value mutex);
DEFUN ("thread-test-hold-across-lock", Fthread_test_hold_across_lock,
       Sthread_test_hold_across_lock, 1, 1, 0,
       doc: /* Make a string that only this frame refers to, lock MUTEX, and
return whether the string is intact afterwards.  */)
  (lisp_value mutex)
{
  static const char text[] = "held only on this thread's stack";
  lisp_value held = make_string (text, sizeof text - 1);
  Fmutex_lock (mutex);
  Fmutex_unlock (mutex);
  return (STRINGP (held) && SBYTES (held) == sizeof text - 1
          && memcmp (SSDATA (held), text, sizeof text - 1) == 0) ? Qt : Qnil;
}

namespace {

TEST (ThreadSelect, AWaiterGetsTheLockBackWithItsOwnBindings)
{
  ASSERT_EQ (pipe (pipe_fds), 0);
  defsubr (&Sthread_test_wait_pipe);
  defsubr (&Sthread_test_write_pipe);
  defsubr (&Sthread_test_in_select_p);
  // The waiter binds `select-test-var' and blocks on the empty pipe; the
  // main thread, running Lisp with its own binding meanwhile, writes.
  lisp_value result = eval_string (R"((progn
    (defvar select-test-var 'global)
    (let* ((waiter (make-thread
                    (function (lambda ()
                      (let ((select-test-var 'waiter))
                        (let ((byte (thread-test-wait-pipe)))
                          (list byte select-test-var (current-thread))))))))
           (seen nil))
      (while (null (thread-test-in-select-p waiter))
        (thread-yield))
      (let ((select-test-var 'main))
        (setq seen (list select-test-var (thread-live-p waiter)))
        (thread-test-write-pipe 65)
        (let ((r (thread-join waiter)))
          (list seen (car r) (nth 1 r) (eq (nth 2 r) waiter)
                select-test-var (thread-live-p waiter)))))))");
  EXPECT_EQ (bytes_of (Fprin1_to_string (result, Qnil, Qnil)),
             "((main t) 65 waiter t main nil)");
  EXPECT_TRUE (EQ (eval_string ("select-test-var"), intern ("global")));
  EXPECT_TRUE (in_current_thread ());
  EXPECT_TRUE (main_thread_p (current_thread));
  close (pipe_fds[0]);
  close (pipe_fds[1]);
}

// A thread that is blocked keeps what only its machine stack refers to
// through collections made by the other thread, which then reuses the
// memory of whatever they freed.
TEST (ThreadGc, AWaitingThreadsStackIsScanned)
{
  defsubr (&Sthread_test_hold_across_lock);
  lisp_value result = eval_string (R"((let* ((m (make-mutex))
         (th (progn (mutex-lock m)
                    (make-thread (function
                                  (lambda () (thread-test-hold-across-lock m)))))))
    (while (null (eq (thread--blocker th) m)) (thread-yield))
    (garbage-collect)
    (let ((i 0) (keep nil))
      (while (< i 20000)
        (setq keep (cons (make-string 32 ?z) keep))
        (setq i (1+ i))))
    (garbage-collect)
    (mutex-unlock m)
    (thread-join th)))");
  EXPECT_TRUE (EQ (result, Qt));
}

}  // namespace
