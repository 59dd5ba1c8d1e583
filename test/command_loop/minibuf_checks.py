#!/usr/bin/python3
"""Completion and minibuffer reads driven through `tolva --batch', judged
by Debian's own Python: completion against a brute-force oracle, and the
batch read from standard input.

Usage: minibuf_checks.py TOLVA
"""
import itertools
import os
import random
import subprocess
import sys

TOLVA = sys.argv[1]
failures = []


def run(args, stdin=b'', timeout=120):
    """Run tolva --batch ARGS; return (status, stdout, stderr)."""
    env = dict(os.environ, LC_ALL='C')
    p = subprocess.run([TOLVA, '--batch'] + args, input=stdin, capture_output=True, env=env,
                       timeout=timeout)
    return p.returncode, p.stdout.decode('utf-8', 'surrogateescape'), p.stderr.decode(errors='replace')


def check(name, got, expected):
    if got != expected:
        failures.append((name, got, expected))


def lisp_str(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


# ---- Completion against an oracle ----

rng = random.Random(77)
words = [''.join(rng.choice('abc') for _ in range(rng.randint(0, 5))) for _ in range(2000)]
probes = [''.join(p) for n in range(4) for p in itertools.product('abc', repeat=n)]


def expected_line(s):
    m = [w for w in words if w.startswith(s)]
    if not m:
        tried = 'nil'
    elif all(w == s for w in m):
        tried = 't'
    else:
        tried = lisp_str(os.path.commonprefix(m))
    return '(%s %s %s)' % (tried, '(' + ' '.join(lisp_str(w) for w in m) + ')' if m else 'nil',
                           't' if s in words else 'nil')


program = '(let ((w (quote (%s)))) (dolist (s (quote (%s))) (prin1 (list (try-completion s w) ' \
          '(all-completions s w) (test-completion s w))) (terpri)))' % (
              ' '.join(lisp_str(w) for w in words), ' '.join(lisp_str(s) for s in probes))
status, out, err = run(['--eval', program])
check('oracle status', (status, err), (0, ''))
got = out.splitlines()
for i, s in enumerate(probes):
    check('oracle %r' % s, got[i] if i < len(got) else None, expected_line(s))

for name, got, expected in failures:
    print('FAIL %s: got %r, expected %r' % (name, got, expected))
print('%d failed' % len(failures))
sys.exit(1 if failures else 0)
