#!/usr/bin/python3
"""The switch TOLVA_NO_FAST_EVAL=1, seen from outside.

The checking script runs every Lisp-level test a second time with the
switch set, as a differential test of the interpreter's quick paths; that
run checks nothing unless the switch really takes every quick path out of
the way.  The quick paths read a closure's body, and a loop's forms, once
and keep what they read: a form changed in place afterwards is not seen
while they run, and is seen at once by the full path.  So the same program,
which changes the forms it runs, tells from its output which path ran: a
closure called through `funcall', through a call form, and from another
closure's body, and a `while' whose own body form is replaced by a call in
the loop.

Usage: fast_eval_checks.py TOLVA
"""
import os
import subprocess
import sys

TOLVA = sys.argv[1]
failures = []

PROGRAM = r'''
(let* ((body (list (list '+ 'x 1)))
       (f (make-interpreted-closure '(x) body '(t)))
       (caller (make-interpreted-closure '(y) (list (list 'fast-eval-probe 'y)) '(t))))
  (defalias 'fast-eval-probe f)
  ;; Each closure twice: a body is read on its second call.
  (let ((before (list (funcall f 1) (funcall f 1) (eval '(fast-eval-probe 1) t)
                      (funcall caller 1) (funcall caller 1))))
    (setcar body (list '- 'x 1))
    (let* ((step (list 'setq 'acc '(+ acc 1)))
           (loop-body (list '(setq i (1+ i)) step
                            '(setcar cell '(setq acc (+ acc 100))))))
      (list before (funcall f 1) (eval '(fast-eval-probe 1) t) (funcall caller 1)
            (eval (list 'let (list '(i 0) '(acc 0) (list 'cell (list 'quote (cdr loop-body))))
                        (cons 'while (cons '(< i 10) loop-body))
                        'acc)
                  t)))))
'''


def run(switch):
    env = dict(os.environ, LC_ALL='C')
    env.pop('TOLVA_NO_FAST_EVAL', None)
    if switch is not None:
        env['TOLVA_NO_FAST_EVAL'] = switch
    p = subprocess.run([TOLVA, '--batch', '--eval', '(prin1 %s)' % PROGRAM],
                       capture_output=True, env=env, timeout=120)
    return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')


# (SWITCH, EXPECTED): with the quick paths on, the closures and the loop
# keep running the forms as first read (x + 1, and 10 steps of 1); with
# them off, every change is seen (x - 1, one step of 1 and nine of 100).
CASES = [
    (None, '((2 2 2 2 2) 2 2 2 10)'),
    ('0', '((2 2 2 2 2) 2 2 2 10)'),
    ('1', '((2 2 2 2 2) 0 0 0 901)'),
]

for switch, expected in CASES:
    status, out, err = run(switch)
    name = 'TOLVA_NO_FAST_EVAL=%s' % switch if switch is not None else 'no TOLVA_NO_FAST_EVAL'
    if status != 0:
        failures.append((name, 'exit status', status, err[-2000:]))
    elif out != expected:
        failures.append((name, 'stdout', out, 'expected', expected))

for f in failures:
    print('FAIL:', *f)
print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
