#!/usr/bin/python3
"""A dump larger than the loader's first huge page: the hot section spans
several of them and the cold section lies partly beyond what the loader
copies (that part is mapped from the file).  The process started from it
sees every object whole, before and after a collection, with the bytes of
a large string judged by Python's own SHA-256.

Usage: dump_large_checks.py TOLVA
"""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
tc.setup(TOLVA)


def run(args, cwd):
    env = dict(os.environ, LC_ALL='C')
    p = subprocess.run([TOLVA] + args, cwd=cwd, capture_output=True, env=env,
                       stdin=subprocess.DEVNULL, timeout=300)
    return p.returncode, p.stdout.decode('utf-8', 'surrogateescape'), p.stderr.decode(errors='replace')


N = 300000          # conses and strings: some 18 MB of hot section
STRING_BYTES = 3000000
d = tc.fresh()
rc, out, err = run(['--batch', '--eval', r'''
(progn
  (setq big-string (make-string %d ?x))
  (aset big-string 0 ?a)
  (aset big-string (1- (length big-string)) ?z)
  (setq big-vector (make-vector %d nil))
  (dotimes (i (length big-vector))
    (aset big-vector i (cons i (number-to-string i))))
  (dump-tolva-portable "big.pdmp"))''' % (STRING_BYTES, N)], d)
tc.check('dump written', rc, 0)
size = os.path.getsize(os.path.join(d, 'big.pdmp')) if rc == 0 else 0
tc.check('the dump spans several huge pages', size > 8 * 2 ** 20, True)

expected = hashlib.sha256(b'a' + b'x' * (STRING_BYTES - 2) + b'z').hexdigest()
probe = '''(list (length big-string) (secure-hash 'sha256 big-string)
      (length big-vector) (aref big-vector 0) (aref big-vector 150001)
      (aref big-vector (1- (length big-vector)))
      (let ((ok t))
        (dotimes (i (length big-vector))
          (let ((c (aref big-vector i)))
            (unless (and (eq (car c) i) (equal (cdr c) (number-to-string i)))
              (setq ok nil))))
        ok))'''
want = '(%d "%s" %d (0 . "0") (150001 . "150001") (%d . "%d") t)' % (
    STRING_BYTES, expected, N, N - 1, N - 1)
rc, out, err = run(['--dump-file', 'big.pdmp', '--batch', '--eval',
                    '(progn (prin1 %s) (garbage-collect) (prin1 %s))' % (probe, probe)], d)
tc.check('loaded: status', (rc, err), (0, ''))
tc.check('loaded: every object whole, before and after a collection', out, want + want)

tc.finish()
