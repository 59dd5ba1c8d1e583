#!/usr/bin/python3
"""Idle timers in `tolva --batch' reading from a pipe that stays open and
empty: they run while a read of input waits, not while Lisp sleeps; one
that is not repeated runs once, a repeating one once per idle period.

Usage: idle_timers_checks.py TOLVA
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish  # noqa: E402

TOLVA = sys.argv[1]


def run(expr):
    """Run tolva --batch --eval EXPR with standard input a pipe that stays
    open and empty (so that a read waits); (status, stdout)."""
    r, w = os.pipe()
    try:
        p = subprocess.run([TOLVA, '--batch', '--eval', expr], stdin=r, capture_output=True,
                           env=dict(os.environ, LC_ALL='C'), timeout=60)
    finally:
        os.close(r)
        os.close(w)
    return p.returncode, p.stdout.decode('latin-1')


# The third timer ends each read with an event.  Two reads are two idle
# periods.
check('idle timers',
      run("(let ((log nil))"
          " (run-with-idle-timer 0.02 nil (lambda () (push 'once log)))"
          " (run-with-idle-timer 0.02 t (lambda () (push 'each log)))"
          " (run-with-idle-timer 0.1 t (lambda () (push 'end log)"
          "   (setq unread-command-events (list ?x))))"
          " (sleep-for 0.2) (push 'slept log)"
          " (push (read-event) log)"
          " (push (read-event) log)"
          " (prin1 (list (nreverse log) (length timer-idle-list))))"),
      (0, '((slept once each end 120 each end 120) 2)'))

finish()
