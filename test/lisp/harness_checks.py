#!/usr/bin/python3
"""The Lisp test harness on scratch test files: a failing check is printed
with its file and line, passing files exit 0, and failing ones do not.

Usage: harness_checks.py TOLVA
"""
import os
import subprocess
import sys

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh  # noqa: E402
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_test_file(text):
    """(STATUS, LINES) of a run of the Lisp test TEXT as CTest runs one."""
    path = os.path.join(fresh(), 'scratch.tl')
    with open(path, 'w') as f:
        f.write(text)
    p = subprocess.run([TOLVA, '--batch', '-l', os.path.join(TOP, 'lisp', 'simple.tl'),
                        '-l', os.path.join(TOP, 'test', 'lisp', 'harness.tl'), '-l', path],
                       capture_output=True, env=dict(os.environ, LC_ALL='C'))
    out = p.stdout.decode('utf-8', 'replace').replace(path, 'scratch.tl')
    return p.returncode, out.splitlines()


status, lines = run_test_file(''';;; -*- lexical-binding: t -*-
(should-equal (+ 1 1) 2)
(should-equal (+ 1 1) 3)
(let ((x 4))
  (should (= x 5))
  (should-error (car 1) 'arith-error)
  (should-error-message (car '(1)) "x"))
(should-equal-rows
 ((+ 2 2) 4)
 ((+ 2 3) 6)
 ("a(b" "x"))
(should-equal (concat "a" "b") "ab")
(defun scratch-later () (should-equal (* 2 3) 7))
(scratch-later)
(string-match "b" "abc")
(should-equal (+ 1 1) 3)
(should-equal (match-beginning 0) 1)
''')
check('status of a failing file', status != 0, True)
fails = [l for l in lines if 'FAIL' in l]
check('failures with their file and line', fails, [
    'scratch.tl:3: FAIL: (+ 1 1)  (the same check is also at line 16)',
    'scratch.tl:5: FAIL: (= x 5)',
    'scratch.tl:6: FAIL: (car 1)',
    "scratch.tl:7: FAIL: (car '(1))",
    'scratch.tl:10: FAIL: (+ 2 3)',
    'scratch.tl:11: FAIL: "a(b"',
    'scratch.tl:13: FAIL: (* 2 3)',
    'scratch.tl:3: FAIL: (+ 1 1)  (the same check is also at line 16)',
])
check('what went wrong follows each failure', lines[1].strip(), '(got 2 expected 3)')
check('the count', lines[-1], '4 passed, 8 failed')

status, lines = run_test_file('(should-equal-rows ((+ 1 1) 2) ((car \'(a)) \'a))\n(should t)\n')
check('a passing file', (status, lines), (0, ['3 passed, 0 failed']))

finish()
