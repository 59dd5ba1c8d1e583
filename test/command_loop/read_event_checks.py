#!/usr/bin/python3
"""Reading one event, driven through `tolva --batch': keyboard macros,
timers and the idle clock, a quit while waiting, user signals, thread
events, help-echo events and standard input as the batch keyboard.

Usage: read_event_checks.py TOLVA
"""
import os
import signal
import subprocess
import sys
import time

TOLVA = sys.argv[1]
failures = []


def check(name, got, expected):
    if got != expected:
        failures.append((name, got, expected))


def run(expr, stdin=b'', open_pipe=False, timeout=60):
    """Run tolva --batch --eval EXPR; (status, stdout).  With OPEN_PIPE,
    standard input is a pipe that stays open and empty until the run ends."""
    env = dict(os.environ, LC_ALL='C')
    args = [TOLVA, '--batch', '--eval', expr]
    if open_pipe:
        r, w = os.pipe()
        try:
            p = subprocess.run(args, stdin=r, capture_output=True, env=env, timeout=timeout)
        finally:
            os.close(r)
            os.close(w)
    else:
        p = subprocess.run(args, input=stdin, capture_output=True, env=env, timeout=timeout)
    return p.returncode, p.stdout.decode('latin-1')


# ---- Keyboard macros ----

# A string macro holds meta characters as bytes with the top bit set; its
# events are neither in the lossage nor counted as typed.
check('macro events',
      run('(prin1 (let ((executing-kbd-macro "a\\351") (executing-kbd-macro-index 0))'
          ' (list (read-event) (read-event) executing-kbd-macro-index last-event-frame'
          ' (recent-keys) num-nonmacro-input-events (this-command-keys-vector))))'),
      (0, '(97 134217833 2 macro [] 0 [97 134217833])'))

# ---- Timers and the idle clock ----

# The ordinary timer runs in a timed read, while nothing is idle; the idle
# timer only in the untimed read, with the idle clock going; both are
# marked as run, and idleness ends with the event.
check('timers and idleness',
      run("(progn (defvar log nil) (fset 'timer-event-handler (lambda (tm) (push (list (aref tm 5)"
          " (null (current-idle-time))) log) (if (eq (aref tm 5) 'idle) (setq unread-command-events"
          " (list 120))))) (setq timer-list (list (vector nil 0 0 0 nil 'ordinary nil nil 0 nil))"
          " timer-idle-list (list (vector nil 0 0 0 nil 'idle nil nil 0 nil))) (prin1 (list"
          " (read-event nil nil 0.2) log (read-event) log (current-idle-time) (aref (car timer-list) 0)"
          " (aref (car timer-idle-list) 0))))", open_pipe=True),
      (0, '(nil ((ordinary t)) 120 ((idle nil) (ordinary t)) nil t t)'))

# A timer that re-adds itself runs again at a later wait.
check('a timer re-adding itself',
      run("(progn (defvar n 0) (fset 'timer-event-handler (lambda (tm) (setq n (1+ n)) (aset tm 0 nil)"
          " (push tm timer-list))) (setq timer-list (list (vector nil 0 0 0 nil nil nil nil 0 nil)))"
          " (let* ((a (progn (read-event nil nil 0.2) n)) (b (progn (read-event nil nil 0.2) n)))"
          " (prin1 (list (>= a 1) (> b a)))))", open_pipe=True),
      (0, '(t t)'))

# An error in a timer's handler reaches the reader's caller.
check('an error in a timer',
      run("(progn (fset 'timer-event-handler (lambda (tm) (error \"boom\")))"
          " (setq timer-list (list (vector nil 0 0 0 nil nil nil nil 0 nil)))"
          " (prin1 (condition-case e (read-event nil nil 1) (error e))))", open_pipe=True),
      (0, '(error "boom")'))

# ---- Quitting while waiting ----

# With `inhibit-quit' the quit is read once as C-g and not signalled; without
# it, the flag stays set and the next quit check signals.
check('quit while waiting, inhibited',
      run("(progn (fset 'timer-event-handler (lambda (tm) (setq quit-flag t))) (setq timer-list (list"
          " (vector nil 0 0 0 nil nil nil nil 0 nil))) (prin1 (list (let ((inhibit-quit t))"
          " (read-event)) quit-flag last-input-event)))", open_pipe=True),
      (0, '(7 nil 7)'))
check('quit while waiting, not inhibited',
      run("(progn (fset 'timer-event-handler (lambda (tm) (setq quit-flag t))) (setq timer-list (list"
          " (vector nil 0 0 0 nil nil nil nil 0 nil))) (prin1 (condition-case e (list (read-event)"
          " (progn (setq i 0) (while (< i 1000) (setq i (1+ i))) 'not-quit)) (quit (list 'quit)))))",
          open_pipe=True),
      (0, '(quit)'))

# ---- User signals ----

env = dict(os.environ, LC_ALL='C')
p = subprocess.Popen([TOLVA, '--batch', '--eval',
                      '(progn (message "ready") (sleep-for 1)'
                      ' (prin1 (list (input-pending-p) (read-event) (read-event)'
                      ' (input-pending-p))))'],
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     env=env)
# Signalled once its handlers are in place, however slowly it starts.
p.stderr.readline()
p.send_signal(signal.SIGUSR1)
time.sleep(0.1)
p.send_signal(signal.SIGUSR1)
out, _ = p.communicate(timeout=60)
check('two user signals', (p.returncode, out.decode()), (0, '(t sigusr1 sigusr1 nil)'))

# With `debug-on-event' naming it, the signal asks for the debugger instead
# of making an event.
p = subprocess.Popen([TOLVA, '--batch', '--eval',
                      "(progn (setq debug-on-event 'sigusr1) (message \"ready\")"
                      " (prin1 (catch 'dbg (let ((debugger"
                      " (lambda (&rest _) (throw 'dbg (list 'debugger (input-pending-p))))))"
                      " (read-event nil nil 20) 'no-debugger))))"],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     env=env)
p.stderr.readline()
time.sleep(0.2)
p.send_signal(signal.SIGUSR1)
out, _ = p.communicate(timeout=60)
check('debug-on-event', out.decode(), '(debugger nil)')

# ---- Thread events ----

# A thread's signal to the main thread ends its wait at once.
status, out = run("(prin1 (let ((special-event-map (list 'keymap)) (t0 (float-time))) (make-thread"
                  " (lambda () (sleep-for 0.2) (thread-signal main-thread 'error (list \"x\"))))"
                  " (let ((e (read-event nil nil 30))) (list (car e) (nthcdr 2 e) unread-command-events"
                  " (< (- (float-time) t0) 20)))))", open_pipe=True)
check('thread event', (status, out), (0, '(thread-event (error ("x")) nil t)'))

# ---- Help-echo events ----

check('help-echo events',
      run("(progn (defvar got nil) (setq show-help-function (lambda (h) (push h got)))"
          " (setq unread-command-events (list (list 'help-echo nil \"tip\" nil nil nil)"
          " (list 'help-echo nil (lambda (w o p) (format \"at %S\" p)) nil nil 7) 97))"
          " (prin1 (list (read-event) got (recent-keys))))"),
      (0, '(97 ("at 7" "tip") [(help-echo nil "tip" nil nil nil) 97])'))

# ---- The batch keyboard ----

# Bytes are neither decoded nor the quit character; the end of input ends
# the run with status 1, also in a timed read.
check('batch keyboard',
      run('(progn (prin1 (list (read-event) (read-char) (read-event) (read-event) last-event-device))'
          ' (read-event nil nil 0.2) (princ "unreached"))', stdin=b'ab\351\007'),
      (1, '(97 98 233 7 "Virtual core keyboard")'))

# Event reads and line reads share the keyboard's bytes, in order, however
# many there are (more than the ring holds at once).
n = 10000
status, out = run('(let ((s 0)) (dotimes (_ %d) (setq s (+ s (read-event)))) (prin1 (list s'
                  ' (read-string "") (read-event))))' % n,
                  stdin=b'b' * n + b'line\nz')
check('events and lines', (status, out), (0, '(%d "line" 122)' % (98 * n)))

# No input at all: the first read ends the run.
check('empty input', run('(progn (read-event) (princ "unreached"))'), (1, ''))

for name, got, expected in failures:
    print('FAIL %s: got %r, expected %r' % (name, got, expected))
sys.exit(1 if failures else 0)
