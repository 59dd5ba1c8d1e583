#!/usr/bin/python3
"""Where the cursor shows on a live text terminal, judged from outside in a
private tmux server (80x24): a display string with a `cursor' property,
point after a display string, a continued row; and continued lines that
mix scripts, whose characters reordering scatters over several rows,
walked one character at a time in both directions and compared with the
visual order `fribidi' computes.  Skipped without tmux or fribidi.

Usage: cursor_screen_checks.py TOLVA
"""
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'support'))
from tolva_checks import check, finish, fresh, lisp_str, oracle, tmux_server  # noqa: E402
from tolva_screen import Pane, fixture_ready, screen_fixture, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

# Text columns of a continued row: the last column holds the `\'.
COLUMNS = 79


def start(tmux, name, expr, extra=''):
    """An editor on a fresh fixture in pane NAME, EXPR evaluated after
    D/k.tl; the pane, once it takes keys and its screen is still."""
    d = fresh()
    screen_fixture(d, extra)
    pane = Pane(tmux, name, [TOLVA, '-nw', '-l', os.path.join(d, 'k.tl'), '--eval', expr],
                cwd=d)
    fixture_ready(pane, d)
    return pane


def cursor_of(pane):
    x, y = pane.cursor().split(',')
    return int(x), int(y)


# ---- A display string, its `cursor' property, a continued row ----

DISPLAY = ('(progn (erase-buffer) (insert "ab" (propertize "cd" (quote display) %s) "ef")'
           ' (goto-char %d))')
WITH_CURSOR = '(concat "X" (propertize "Y" (quote cursor) t) "Z")'
CASES = [
    # Point at the covered text: on the glyph with the property...
    ('cursor property', DISPLAY % (WITH_CURSOR, 3), 'abXYZef', (3, 0)),
    # ... else on the string's first glyph.
    ('no cursor property', DISPLAY % ('"XYZ"', 3), 'abXYZef', (2, 0)),
    # Point just after the covered text: on its own glyph.
    ('after the string', DISPLAY % (WITH_CURSOR, 5), 'abXYZef', (5, 0)),
    # Point past the first row of a continued line.
    ('continued row', '(progn (erase-buffer) (insert (make-string 100 ?a)) (goto-char 80))',
     'a' * 79 + '\\', (0, 1)),
]

with tmux_server('tolva-cursor') as tmux:
    for i, (name, expr, row0, expected) in enumerate(CASES):
        pane = start(tmux, 'c%d' % i, expr)
        check(name + ': row 0', pane.rows()[0], row0)
        check(name + ': cursor', cursor_of(pane), expected)


# ---- Continued lines reordered for display ----

HEBREW = [chr(c) for c in range(0x5d0, 0x5eb)]
LATIN = list('abcdefghxyz')
DIGITS = list('0123456789')


def mixed_line(rng):
    """Words of both scripts and numbers, 100-170 characters, starting and
    ending with a Latin letter; its length leaves the last row neither
    full nor nearly empty, so no row boundary is in doubt."""
    while True:
        target = rng.randint(100, 170)
        words = []
        while sum(len(w) + 1 for w in words) < target:
            kind = rng.choice([HEBREW, HEBREW, LATIN, DIGITS])
            words.append(''.join(rng.choice(kind) for _ in range(rng.randint(1, 8))))
        line = 'a' + ' '.join(words) + 'z'
        if 5 <= len(line) % COLUMNS <= 70:
            return line


def visual_places(lines):
    """For each buffer position from 1 on, the (column, row) that shows it:
    fribidi's logical-to-visual map of each line, read as one visual line
    cut into rows of COLUMNS; each line's end after its last character."""
    p = subprocess.run(['fribidi', '--ltr', '--ltov', '--novisual', '--nobreak'],
                       input='\n'.join(lines) + '\n', capture_output=True, text=True,
                       check=True)
    maps = [[int(n) for n in row.split()] for row in p.stdout.splitlines()]
    places, top = [], 0
    for line, ltov in zip(lines, maps):
        for v in ltov + [len(line)]:
            places.append((v % COLUMNS, top + v // COLUMNS))
        top += len(line) // COLUMNS + 1
    return places


def cursor_after(pane, key, before):
    """Send KEY; the cursor once it has left BEFORE and stayed put (or
    where it stays when it does not move: every key here moves it)."""
    pane.keys([key], pause=0)
    end = time.monotonic() + 3
    last = before
    while time.monotonic() < end:
        time.sleep(0.01)
        now = cursor_of(pane)
        if now != before and now == last:
            return now
        last = now
    return last


def walk(pane, key, expected, name):
    """Press KEY once for each place of EXPECTED after the first, which is
    where the cursor is; check each place the cursor reaches.  A walk
    gone wrong stops after a few misses."""
    at, misses = cursor_of(pane), 0
    check('%s: start' % name, at, expected[0][1])
    for pos, want in expected[1:]:
        at = cursor_after(pane, key, at)
        if at != want:
            check('%s to %d' % (name, pos), at, want)
            misses += 1
            if misses == 5:
                break


if oracle('fribidi'):
    rng = random.Random(102)
    lines = [mixed_line(rng) for _ in range(2)]
    places = visual_places(lines)
    d = fresh()
    text = os.path.join(d, 'text')
    with open(text, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))
    # Point starts on the second line, whose reordered runs cross its
    # row boundaries.
    second = len(lines[0]) + 1
    expr = ('(progn (erase-buffer) (insert-file-contents %s) (goto-char %d))'
            % (lisp_str(text), second + 1))
    with tmux_server('tolva-cursor-bidi') as tmux:
        pane = start(tmux, 'b', expr,
                     r'(define-key m "\C-b" (lambda () (interactive) (backward-char 1)))')
        shown = pane.rows()
        check('reordered rows: line 1 row 0 as fribidi shows it', shown[0],
              subprocess.run(['fribidi', '--ltr', '--nopad', '--nobreak'], input=lines[0],
                             capture_output=True, text=True).stdout.rstrip('\n')[:COLUMNS] + '\\')
        # Forward through the second line to the end, then back through
        # it onto the first line's end: both ways the cursor comes from
        # the row it was on, which need not be the row that shows point.
        numbered = list(enumerate(places, start=1))
        walk(pane, 'C-f', numbered[second:], 'reordered rows: forward')
        walk(pane, 'C-b', numbered[second - 1:][::-1], 'reordered rows: back')

finish()
