#!/usr/bin/python3
"""Buffer searches and line positions of tolva judged by Python, with a
fixed seed: 60 buffers over "abAB \\n" (some with 40000-character lines),
the gap moved to a random place.  search-forward counts (case folding off
and on) against str.count and lower().count, search-backward counts against
repeated rfind; re-search-forward (patterns that cannot match the empty
string, folding off) counts and sums of match starts against re.finditer;
pos-bol (N from -2 to 3; twice with the newline cache, once without) and
pos-eol against a line scan with str.find and str.rfind; and a fresh process
without match data.

Usage: search_checks.py TOLVA.  Prints the disagreements, then "OK"."""
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

TOLVA = sys.argv[1]
tc.setup(TOLVA)
rng = random.Random(20261215)
ALPHABET = 'abAB \n'


def make_text(long_lines):
    parts = []
    size = rng.randint(50, 3000)
    while sum(map(len, parts)) < size:
        parts.append(''.join(rng.choice(ALPHABET) for _ in range(rng.randint(1, 60))))
    if long_lines:
        for _ in range(rng.randint(1, 2)):
            line = ''.join(rng.choice('abAB ') for _ in range(40000))
            parts.insert(rng.randint(0, len(parts)), '\n' + line + '\n')
    return ''.join(parts)


def literal():
    return ''.join(rng.choice('abAB \n' if rng.random() < 0.3 else 'abAB ')
                   for _ in range(rng.randint(1, 4)))


# ---- Regexps: (tolva spelling, python spelling) ----

def item():
    """One item and whether it can match the empty string."""
    k = rng.random()
    c = rng.choice('abAB ')
    if k < 0.35:
        return c, c, False
    if k < 0.5:
        return '.', '.', False
    if k < 0.7:
        s = rng.choice(['[ab]', '[^a ]', '[A-B]', '[aB ]', '[^\n]', '[b-]'])
        return s, s.replace('-]', '\\-]'), False
    if k < 0.85:
        c = rng.choice(['a', 'B', ' ', '.'])
        return c + '+', c + '+', False
    c = rng.choice(['a', 'b', 'A', '.'])
    return c + '*', c + '*', True


def sequence():
    while True:
        items = [item() for _ in range(rng.randint(1, 3))]
        if not all(e for _, _, e in items):
            return ''.join(t for t, _, _ in items), ''.join(p for _, p, _ in items)


def regexp():
    seqs = [sequence() for _ in range(rng.randint(1, 2))]
    return '\\|'.join(t for t, _ in seqs), '|'.join(p for _, p in seqs)


# ---- Expected values ----

def count_backward(text, pat):
    n, end = 0, len(text)
    while True:
        i = text.rfind(pat, 0, end)
        if i < 0:
            return n
        n, end = n + 1, i


def back_newline(text, i, count):
    """0-based index of the COUNTth newline before index I, or None."""
    for _ in range(count):
        i = text.rfind('\n', 0, i)
        if i < 0:
            return None
    return i


def past_newlines(text, i, count):
    """0-based index just past the COUNTth newline from index I on, or None."""
    for _ in range(count):
        j = text.find('\n', i)
        if j < 0:
            return None
        i = j + 1
    return i


def bol(text, p, n):
    """pos-bol N at point P (1-based)."""
    if n <= 1:
        j = back_newline(text, p - 1, 2 - n)
        return 1 if j is None else j + 2
    i = past_newlines(text, p - 1, n - 1)
    return len(text) + 1 if i is None else i + 1


def eol(text, p, n):
    """pos-eol N at point P (1-based): the position of the newline itself."""
    if n > 0:
        i = past_newlines(text, p - 1, n)
        return len(text) + 1 if i is None else i
    j = back_newline(text, p - 1, 1 - n)
    return 1 if j is None else j + 1


cases, expected = [], []
for b in range(60):
    text = make_text(b % 6 == 5)
    gap = rng.randint(1, len(text) + 1)
    lits = [literal() for _ in range(6)]
    res = [regexp() for _ in range(5)]
    points = [rng.randint(1, len(text) + 1) for _ in range(6)]
    exp = []
    low = text.lower()
    for pat in lits:
        exp += [text.count(pat), low.count(pat.lower()), count_backward(text, pat),
                count_backward(low, pat.lower())]
    for _, pyre in res:
        starts = [m.start() for m in re.finditer(pyre, text)]
        exp += [len(starts), sum(starts)]
    for p in points:
        for n in range(-2, 4):
            exp += [bol(text, p, n)] * 3 + [eol(text, p, n)]
    cases.append('(%s %d (%s) (%s) (%s))' % (
        tc.lisp_str(text), gap, ' '.join(map(tc.lisp_str, lits)),
        ' '.join(tc.lisp_str(t) for t, _ in res), ' '.join(map(str, points))))
    expected.append((exp, text, lits, res, points))

program = r'''
(defun chk-fwd (pat fold)
  (let ((case-fold-search fold) (n 0))
    (goto-char (point-min))
    (while (search-forward pat nil t) (setq n (1+ n)))
    n))
(defun chk-bwd (pat fold)
  (let ((case-fold-search fold) (n 0))
    (goto-char (point-max))
    (while (search-backward pat nil t) (setq n (1+ n)))
    n))
(defun chk-re (re)
  (let ((case-fold-search nil) (n 0) (sum 0))
    (goto-char (point-min))
    (while (re-search-forward re nil t)
      (setq n (1+ n))
      (setq sum (+ sum (1- (match-beginning 0)))))
    (list n sum)))
(defun chk-lines (p)
  (let ((out nil))
    (dolist (n '(-2 -1 0 1 2 3))
      (goto-char p)
      (setq out (cons (pos-bol n) out))
      (setq out (cons (pos-bol n) out))
      (setq out (cons (let ((cache-long-scans nil)) (pos-bol n)) out))
      (setq out (cons (pos-eol n) out)))
    (nreverse out)))
(set-buffer (get-buffer-create "chk"))
(dolist (c chk-cases)
  (erase-buffer)
  (insert (nth 0 c))
  (let ((gap (nth 1 c)))
    (goto-char gap) (insert "Z") (delete-region gap (1+ gap)))
  (let ((out nil))
    (dolist (pat (nth 2 c))
      (setq out (append out (list (chk-fwd pat nil) (chk-fwd pat t)
                                  (chk-bwd pat nil) (chk-bwd pat t)))))
    (dolist (re (nth 3 c))
      (setq out (append out (chk-re re))))
    (dolist (p (nth 4 c))
      (setq out (append out (chk-lines p))))
    (prin1 out)
    (terpri)))
'''

status, out, err = tc.run(program, expect_ok=False,
                          prelude='(setq chk-cases (list\n'
                          + '\n'.join("'" + c for c in cases) + '))\n')

failures = 0
lines = out.splitlines()
if status != 0 or len(lines) != len(expected):
    print('tolva failed (status %d, %d lines):' % (status, len(lines)))
    print(err[-2000:])
    sys.exit(1)
for i, (line, (exp, text, lits, res, points)) in enumerate(zip(lines, expected)):
    got = [int(x) for x in line.strip('()').split()]
    if got != exp:
        failures += 1
        labels = ([('lit', pat, what) for pat in lits
                   for what in ('fwd', 'fwd-fold', 'bwd', 'bwd-fold')]
                  + [('re', t, what) for t, _ in res for what in ('count', 'sum')]
                  + [('line', p, (n, what)) for p in points for n in range(-2, 4)
                     for what in ('bol', 'bol-cached', 'bol-nocache', 'eol')])
        for label, g, e in zip(labels, got, exp):
            if g != e:
                print('buffer %d (%d chars): %r got %d expected %d' % (i, len(text), label, g, e))

# A fresh process has no match data at all.
p = subprocess.run([TOLVA, '--batch', '--eval',
                    '(progn (setq text-quoting-style (quote grave)) (prin1 (list '
                    '(condition-case e (replace-match "x") (error (cdr e))) '
                    '(condition-case e (match-end 0) (error (cdr e))) (match-data))))'],
                   capture_output=True)
want = ('(("`replace-match\' called before any match found") '
        '("No match data, because no search succeeded") nil)')
if p.stdout.decode() != want:
    failures += 1
    print('fresh process: got %r expected %r' % (p.stdout.decode(), want))
if failures:
    sys.exit(1)
print('OK')
