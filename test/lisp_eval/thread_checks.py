#!/usr/bin/python3
"""Lisp threads seen from outside: each check runs
`tolva --batch --eval '(prin1 EXPR)'` and compares standard output exactly;
the thread-name check reads the names of the process's system threads
from /proc, and the dump check looks for the file it must not write.

Usage: thread_checks.py TOLVA
"""
import glob
import os
import subprocess
import sys
import tempfile
import time

TOLVA = sys.argv[1]
failures = []


def run(expr, cwd=None):
    env = dict(os.environ, LC_ALL='C')
    p = subprocess.run([TOLVA, '--batch', '--eval', '(prin1 %s)' % expr], capture_output=True,
                       env=env, timeout=240, cwd=cwd)
    return p.returncode, p.stdout.decode('utf-8', 'surrogateescape'), \
        p.stderr.decode('utf-8', 'replace')


def check(name, expr, expected, cwd=None):
    status, out, err = run(expr, cwd)
    if status != 0:
        failures.append((name, 'exit status', status, err[-2000:]))
    elif out != expected:
        failures.append((name, 'stdout', out, expected))


check('results, errors and byte code in threads',
      r'''(list (thread-join (make-thread (lambda () 42)))
        (thread-join (make-thread (lambda () (funcall #[257 "\211_\207" [] 2] 6))))
        (let ((th (make-thread (lambda () (car 1)))))
          (list (thread-join th) (thread-last-error t) (thread-last-error) (thread-live-p th)))
        (list (length (all-threads)) (eq (car (all-threads)) main-thread)
              (eq (current-thread) main-thread)))''',
      '(42 36 (nil (wrong-type-argument listp 1) nil nil) (1 t t))')

check('error messages',
      r'''(let ((text-quoting-style (quote grave)))
  (list (condition-case e (thread-join (current-thread)) (error e))
        (condition-case e (mutex-unlock (make-mutex)) (error e))
        (condition-case e (condition-wait (make-condition-variable (make-mutex))) (error e))
        (condition-case e (make-thread (lambda () nil) 5) (error e))
        (condition-case e (mutex-lock 1) (error e))))''',
      '((error "Cannot join current thread") (error "Cannot unlock mutex owned by another thread")'
      ' (error "Condition variable\'s mutex is not held by current thread")'
      ' (wrong-type-argument stringp 5) (wrong-type-argument mutexp 1))')

check('let bindings and the current buffer follow their thread',
      r'''(progn (defvar sv (quote global))
  (list (let ((sv (quote main))) (list (thread-join (make-thread (lambda () sv))) sv))
        (let* ((m (make-mutex))
               (th (progn (mutex-lock m)
                          (make-thread (lambda () (let ((sv (quote thread)))
                                                    (mutex-lock m) (mutex-unlock m) sv))))))
          (while (null (eq (thread--blocker th) m)) (thread-yield))
          (let ((seen sv)) (mutex-unlock m) (list seen (thread-join th) sv)))
        (let* ((m (make-mutex)) (b (current-buffer))
               (th (progn (mutex-lock m)
                          (make-thread (lambda () (set-buffer (get-buffer-create "t2"))
                                         (mutex-lock m) (mutex-unlock m)
                                         (buffer-name (current-buffer)))))))
          (while (null (eq (thread--blocker th) m)) (thread-yield))
          (list (eq b (current-buffer)) (progn (mutex-unlock m) (thread-join th))
                (eq b (current-buffer))))))''',
      '((global main) (global thread global) (t "t2" t))')

check('recursive mutexes and thread-signal in condition-wait',
      r'''(list (let ((m (make-mutex)))
         (mutex-lock m) (mutex-lock m) (mutex-unlock m)
         (let ((th (make-thread (lambda () (mutex-lock m) (quote got)))))
           (while (and (thread-live-p th) (null (eq (thread--blocker th) m))) (thread-yield))
           (list (eq (thread--blocker th) m) (progn (mutex-unlock m) (thread-join th)))))
       (let* ((m (make-mutex)) (c (make-condition-variable m))
              (th (make-thread (lambda () (mutex-lock m)
                                 (condition-case e (condition-wait c)
                                   (error (mutex-unlock m) e))))))
         (while (null (eq (thread--blocker th) c)) (thread-yield))
         (thread-signal th (quote error) (list "boo"))
         (list (condition-case e (thread-join th) (error (list (quote join) e)))
               (thread-join th))))''',
      '((t got) ((join (error "boo")) (error "boo")))')

check('a blocked thread\'s data survive collections',
      r'''(let* ((m (make-mutex))
       (th (progn (mutex-lock m)
                  (make-thread (lambda () (let ((l (make-list 100000 (quote x))))
                                            (mutex-lock m) (mutex-unlock m) (length l)))))))
  (while (null (eq (thread--blocker th) m)) (thread-yield))
  (dotimes (_ 3) (make-list 1000000 nil) (garbage-collect))
  (mutex-unlock m)
  (thread-join th))''',
      '100000')


def thread_name_check():
    """A 20-byte name reaches the system thread cut to 15 bytes."""
    env = dict(os.environ, LC_ALL='C')
    p = subprocess.Popen([TOLVA, '--batch', '--eval',
                          '(let ((m (make-mutex))) (mutex-lock m) (thread-join (make-thread'
                          ' (lambda () (mutex-lock m)) "abcdefghijklmnopqrst")))'],
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        names = []
        for _ in range(100):
            names = []
            for comm in glob.glob('/proc/%d/task/*/comm' % p.pid):
                try:
                    with open(comm) as f:
                        names.append(f.read().rstrip('\n'))
                except OSError:
                    pass
            if 'abcdefghijklmno' in names:
                break
            time.sleep(0.1)
        if names.count('abcdefghijklmno') != 1:
            failures.append(('thread names', 'names', names, 'one abcdefghijklmno'))
    finally:
        p.kill()
        p.wait()


thread_name_check()

check('stress: read-yield-write under the mutex, each thread with its own binding',
      r'''(progn (defvar n 0) (defvar bad 0) (defvar tid nil)
  (let ((m (make-mutex)) (ths nil))
    (dotimes (k 20)
      (let ((id k))
        (push (make-thread
               (lambda ()
                 (let ((tid id))
                   (dotimes (_ 5000)
                     (mutex-lock m)
                     (let ((v n)) (thread-yield) (setq n (1+ v)))
                     (mutex-unlock m)
                     (unless (eq tid id) (setq bad (1+ bad)))))))
              ths)))
    (dolist (th ths) (thread-join th))
    (list n bad tid)))''',
      '(100000 0 nil)')

def read_waits_without_the_lock():
    """While the batch reader waits for input, another thread runs."""
    env = dict(os.environ, LC_ALL='C')
    expr = ('(prin1 (progn (defvar ran nil)'
            ' (let ((th (make-thread (lambda () (setq ran t) (quote done)))))'
            ' (list (read-event nil nil 0.3) ran (thread-join th)))))')
    # Standard input stays open and empty: the read ends at its timeout.
    p = subprocess.Popen([TOLVA, '--batch', '--eval', expr], env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        out = p.stdout.read().decode()
        p.wait(timeout=60)
    finally:
        p.stdin.close()
    if out != '(nil t done)':
        failures.append(('read lets threads run', 'stdout', out, '(nil t done)'))


read_waits_without_the_lock()

with tempfile.TemporaryDirectory() as tmp:
    check('dump refusals',
          r'''(progn (setq m (make-mutex))
  (list (thread-join (make-thread (lambda () (condition-case e (dump-tolva-portable "x.pdmp")
                                               (error e)))))
        (let* ((th (progn (mutex-lock m) (make-thread (lambda () (mutex-lock m) (mutex-unlock m)))))
               (r (condition-case e (dump-tolva-portable "x.pdmp") (error e))))
          (mutex-unlock m) (thread-join th) r)
        (condition-case e (dump-tolva-portable "x.pdmp") (error (car (cdr e))))))''',
          '((error "This function can be called only in the main thread")'
          ' (error "No other Lisp threads can be running when this function is called")'
          ' "unsupported object type in dump: pseudovector type 23")', cwd=tmp)
    if os.listdir(tmp):
        failures.append(('dump refusals', 'files left', os.listdir(tmp), []))

for f in failures:
    print('FAIL:', *f)
print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
