#!/usr/bin/python3
"""The command loop seen from outside, through `tolva --batch': an error
that escapes a keyboard macro ends a batch run with status 255 and says
after how many iterations; the thread events bound at start-up reach their
handler through the real event reader.

Usage: command_loop_errors_checks.py TOLVA
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

tc.setup(sys.argv[1])

PRELUDE = '(use-global-map (setq m (make-sparse-keymap)))\n'

# An error in the second repetition: reported on standard error with the
# count of repetitions done, and the run ends with status 255.
status, out, err = tc.run(
    "(defvar k 0)\n"
    "(define-key m \"a\" 'self-insert-command)\n"
    "(define-key m \"e\" (lambda () (interactive) (setq k (1+ k)) (if (= k 2) (car 1))))\n"
    "(execute-kbd-macro \"ae\" 2)\n"
    "(princ \"not reached\")\n",
    prelude=PRELUDE, expect_ok=False)
tc.check('error in a macro', (status, out, err.rstrip('\n').split('\n')[-1]),
         (255, '', 'After 1 kbd macro iteration: Wrong type argument: listp, 1'))

# An error in the first repetition counts none done.
status, out, err = tc.run(
    "(define-key m \"e\" (lambda () (interactive) (car 1)))\n"
    "(execute-kbd-macro \"e\" 2)\n",
    prelude=PRELUDE, expect_ok=False)
tc.check('error in a first repetition', (status, err.rstrip('\n').split('\n')[-1]),
         (255, 'After 0 kbd macro iterations: Wrong type argument: listp, 1'))


# The error another thread signals at the main thread arrives as a thread
# event, which `special-event-map' hands to `thread-handle-event' while
# `read-event' waits; standard input stays open and silent meanwhile.
def run_with_open_input(text):
    r, w = os.pipe()
    try:
        with tempfile.NamedTemporaryFile('w', suffix='.tl', delete=False) as f:
            f.write(PRELUDE + text)
            path = f.name
        p = subprocess.run([tc.TOLVA, '--batch', '-l', path], stdin=r, capture_output=True,
                           env=dict(os.environ, LC_ALL='C'), timeout=60)
        os.unlink(path)
        return p.returncode, p.stdout.decode()
    finally:
        os.close(r)
        os.close(w)


tc.check('thread event handled',
         run_with_open_input(
             "(prin1 (list (lookup-key special-event-map [thread-event])"
             " (condition-case e (progn (make-thread (lambda () (thread-signal main-thread 'error"
             " (list \"x\")))) (read-event nil nil 20)) (error e))))"),
         (0, '(thread-handle-event (error "x"))'))

tc.finish()
