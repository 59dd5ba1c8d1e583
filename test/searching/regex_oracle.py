#!/usr/bin/python3
"""Random regexps matched by tolva against independent engines: string-match
against python3 re.search (re.M), posix-string-match against glibc regexec
(ERE, leftmost-longest), and line counts of BRE patterns against grep -c.
Only whole-match spans are compared.  Usage: regex_oracle.py TOLVA.  Prints
the disagreements, then "OK" when there were none."""
import ctypes
import os
import random
import re
import subprocess
import sys
import tempfile

tolva = sys.argv[1]
rng = random.Random(20261214)


# ---- Patterns: one tree, two spellings ----

def gen_alts(depth, posix):
    return [gen_seq(depth, posix, i == 0, True) for i in range(rng.randint(1, 2 if depth else 3))]


def gen_seq(depth, posix, first, last):
    items = []
    n = rng.randint(1, 3)
    if not posix and rng.random() < 0.15:
        items.append(('anchor', rng.choice(['^', '\\`'])))
    for _ in range(n):
        items.append(gen_item(depth, posix))
    if not posix and rng.random() < 0.15:
        items.append(('anchor', rng.choice(['$', "\\'"])))
    return items


def can_be_empty(node):
    kind = node[0]
    if kind == 'anchor':
        return True
    if kind == 'grp':
        return any(all(can_be_empty(i) for i in alt) for alt in node[1])
    if kind == 'q':
        return node[2] in ('*', '?', '*?', '??') or node[3] == 0 or can_be_empty(node[1])
    return False


def gen_item(depth, posix):
    r = rng.random()
    if r < 0.45:
        atom = ('lit', rng.choice('abc'))
    elif r < 0.55:
        atom = ('any',)
    elif r < 0.7:
        atom = ('set', ''.join(sorted(rng.sample('abc', rng.randint(1, 2)))), rng.random() < 0.3)
    elif depth < 2:
        atom = ('grp', gen_alts(depth + 1, posix))
    else:
        atom = ('lit', rng.choice('abc'))
    if can_be_empty(atom) or rng.random() < 0.5:
        return atom
    ops = ['*', '+', '?', '{}'] + ([] if posix else ['*?', '+?', '??'])
    op = rng.choice(ops)
    lo = hi = 0
    if op == '{}':
        lo = rng.randint(0, 2)
        hi = lo + rng.randint(0, 2)
    return ('q', atom, op, lo, hi)


def spell(node, py):
    kind = node[0]
    if kind == 'lit':
        return node[1]
    if kind == 'any':
        return '.'
    if kind == 'set':
        return '[' + ('^' if node[2] else '') + node[1] + ']'
    if kind == 'anchor':
        if py:
            return {'\\`': '\\A', "\\'": '\\Z'}.get(node[1], node[1])
        return node[1]
    if kind == 'grp':
        alts = [''.join(spell(i, py) for i in alt) for alt in node[1]]
        return ('(' + '|'.join(alts) + ')') if py else ('\\(' + '\\|'.join(alts) + '\\)')
    if kind == 'q':
        inner = spell(node[1], py)
        op = node[2]
        if op == '{}':
            b = '%d,%d' % (node[3], node[4])
            return inner + ('{' + b + '}' if py else '\\{' + b + '\\}')
        return inner + op


def pattern(posix):
    alts = gen_alts(0, posix)
    return '|'.join(''.join(spell(i, True) for i in a) for a in alts), \
        '\\|'.join(''.join(spell(i, False) for i in a) for a in alts)


def lisp_string(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n') + '"'


# ---- glibc regexec ----

libc = ctypes.CDLL('libc.so.6')


class regmatch(ctypes.Structure):
    _fields_ = [('rm_so', ctypes.c_int), ('rm_eo', ctypes.c_int)]


def glibc_search(pat, s):
    buf = ctypes.create_string_buffer(256)
    if libc.regcomp(buf, pat.encode(), 1) != 0:
        return 'bad'
    m = (regmatch * 1)()
    r = libc.regexec(buf, s.encode(), 1, m, 0)
    libc.regfree(buf)
    return (m[0].rm_so, m[0].rm_eo) if r == 0 else None


# ---- Cases ----

cases = []   # (function, tolva pattern, subject, case-fold, expected)
for _ in range(400):
    py, tl = pattern(False)
    subj = ''.join(rng.choice('abc\n') for _ in range(rng.randint(0, 12)))
    m = re.search(py, subj, re.M)
    cases.append(('string-match', tl, subj, False, m.span() if m else None))
for _ in range(400):
    py, tl = pattern(True)
    subj = ''.join(rng.choice('abc') for _ in range(rng.randint(0, 12)))
    expect = glibc_search(py, subj)
    if expect != 'bad':
        cases.append(('posix-string-match', tl, subj, False, expect))

# grep: BRE patterns over printable lines, as line counts.
lines = [''.join(chr(rng.randint(32, 126)) for _ in range(rng.randint(0, 40))) for _ in range(3000)]
grep_patterns = [r'\<ab', r'c\>', r'\bx', r'[[:digit:]]\{2,3\}', r'\(ab\|cd\)\1', r'\w\W\w',
                 r'^[[:upper:]]', r'[[:punct:]]$', r'a.*b.*c', r'\(x\)\(y\)*\2', r'[a-f]\{3\}',
                 r'\Bq', r'[[:alpha:]][[:digit:]]', r'[^[:alnum:] ]\{4\}', r'\(a\|b\)\{2\}z',
                 r'[[:xdigit:]]\{5\}', r'o\+p', r'k\?l\?m', r'[[:lower:]]\{6\}', r'\<[[:upper:]]\w*\>',
                 r'\(.\)\1\1', r'[0-4][5-9]', r'\bthe\b', r'[[:blank:]][[:blank:]]', r'^\w',
                 r'\w$', r'\(ab*\)*c', r'[[:graph:]]\{30\}', r'j.\{2\}k', r'[mM][nN]']
# Outside what both count alike: word tests beside _ $ %, and edge-of-line
# boundaries beside a non-word character or on empty lines.
lines = [l for l in lines if not any(c in l for c in '_$%') and l and l[0].isalnum() and l[-1].isalnum()]
with tempfile.NamedTemporaryFile('w', suffix='.txt', delete=False) as f:
    f.write('\n'.join(lines) + '\n')
    lines_file = f.name
grep_cases = []
for pat in grep_patterns:
    for fold in (False, True):
        args = ['grep', '-c', '-G'] + (['-i'] if fold else []) + ['--', pat, lines_file]
        r = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, LC_ALL='C'))
        tolva_pat = pat.replace(r'\+', '+').replace(r'\?', '?')
        grep_cases.append((tolva_pat, fold, int(r.stdout.strip() or 0)))

# ---- Tolva ----

with tempfile.NamedTemporaryFile('w', suffix='.tl', delete=False) as f:
    f.write('(set-buffer (get-buffer-create "t"))\n')
    for fn, tl, subj, fold, _ in cases:
        f.write('(princ (format "%%S\\n" (let ((case-fold-search %s)) (and (%s %s %s) '
                '(list (match-beginning 0) (match-end 0))))))\n'
                % ('t' if fold else 'nil', fn, lisp_string(tl), lisp_string(subj)))
    f.write('(setq oracle-lines (list %s))\n' % ' '.join(lisp_string(l) for l in lines))
    for pat, fold, _ in grep_cases:
        f.write('(princ (format "%%d\\n" (let ((case-fold-search %s) (n 0)) (dolist (l oracle-lines n) '
                '(if (string-match %s l) (setq n (1+ n)))))))\n'
                % ('t' if fold else 'nil', lisp_string(pat)))
    lisp_file = f.name
out = subprocess.run([tolva, '--batch', '-l', lisp_file], capture_output=True, text=True)
os.unlink(lisp_file)
os.unlink(lines_file)
got = out.stdout.splitlines()
bad = 0
if len(got) != len(cases) + len(grep_cases):
    print('tolva printed %d lines for %d cases: %s' % (len(got), len(cases) + len(grep_cases),
                                                       out.stderr[-500:]))
    sys.exit(1)
for (fn, tl, subj, fold, expect), line in zip(cases, got):
    want = 'nil' if expect is None else '(%d %d)' % expect
    if line != want:
        bad += 1
        print('%s %r on %r: tolva %s, oracle %s' % (fn, tl, subj, line, want))
for (pat, fold, count), line in zip(grep_cases, got[len(cases):]):
    if int(line) != count:
        bad += 1
        print('grep%s %r: tolva %s lines, grep %d' % (' -i' if fold else '', pat, line, count))
print('OK' if bad == 0 else '%d disagreements' % bad)
