#!/usr/bin/python3
"""Incremental window updates on a live text terminal (80x24 tmux pane):
an edit inside the window rewrites the changed lines and moves the rest
with one line insertion or deletion; an edit above the window start
writes nothing; scrolling by one line deletes one line.  The bytes of a
key are what the termscript grows by once the screen is quiet.  After
each edit the screen must equal the one a full redraw gives.

Usage: window_update_checks.py TOLVA
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, tmux_server  # noqa: E402
from tolva_screen import (FIXTURE_LINES, Pane, fixture_ready, screen_fixture,  # noqa: E402
                          start_screen_checks)
TOLVA = start_screen_checks()


def tput(*cap):
    return subprocess.run(['tput', '-T', 'tmux-256color'] + list(cap),
                          capture_output=True, check=True).stdout


IL1, DL1 = tput('il', '1'), tput('dl', '1')
IL, DL = (lambda n: tput('il', str(n))), (lambda n: tput('dl', str(n)))

LINES = FIXTURE_LINES


class Session:
    """The editor on a fresh copy of the file, its termscript watched."""

    def __init__(self, tmux, name, extra=''):
        d = fresh()
        screen_fixture(d, extra)
        self.ts = os.path.join(d, 'ts')
        self.pane = Pane(tmux, name, [TOLVA, '-nw', '-l', os.path.join(d, 'k.tl')])
        self.screen = fixture_ready(self.pane, d)

    def _size(self):
        return os.path.getsize(self.ts) if os.path.exists(self.ts) else 0

    def key(self, k, times=1):
        """Send K TIMES; the bytes the last one wrote."""
        for _ in range(times):
            before = self._size()
            self.pane.keys([k], pause=0)
            self.screen = self.pane.rows(quiet=0.3)
            written = open(self.ts, 'rb').read()[before:]
        return written

    def redraw_agrees(self, name):
        """The screen and the cursor equal what a full redraw shows."""
        shown, cursor = self.screen, self.pane.cursor()
        self.key('C-l')
        check('%s: same screen after a full redraw' % name, shown, self.screen)
        check('%s: same cursor after a full redraw' % name, cursor, self.pane.cursor())


with tmux_server('tolva-window-update') as tmux:
    # An inserted line: rows below move down by one insertion.
    s = Session(tmux, 'insert')
    s.key('C-n', 9)
    s.key('C-f', 4)
    out = s.key('Enter')
    check('RET: rows', s.screen[:22],
          LINES[:9] + ['010', LINES[9][4:]] + LINES[10:21])
    check('RET: bytes', len(out) <= 300, True)
    check('RET: line operations', (out.count(IL1), out.count(DL1)), (1, 0))
    s.redraw_agrees('RET')

    # The line holding point deleted: rows below move up by one deletion.
    out = s.key('C-k')
    check('C-k: rows', s.screen[:22], LINES[:9] + ['010'] + LINES[10:22])
    check('C-k: bytes', len(out) <= 300, True)
    check('C-k: line operations', (out.count(IL1), out.count(DL1)), (0, 1))
    s.redraw_agrees('C-k')

    # Edits at the window's first and last rows and typing in between.
    s.key('C-n', 11)
    s.key('C-k')
    s.key('Enter')
    s.key('z')
    s.redraw_agrees('edits at the last row')

    # An edit above the window start changes nothing on the screen.
    s = Session(tmux, 'above')
    s.key('C-n', 40)
    before = s.pane.capture()
    check('window start line 20', s.screen[0], LINES[19])
    out = s.key('C-t')
    check('C-t above the window: bytes', out, b'')
    check('C-t above the window: screen', s.pane.capture(), before)
    s.redraw_agrees('C-t')
    # The kept rows know their new positions: an edit below still works.
    s.key('Enter')
    s.redraw_agrees('RET after C-t')

    # Scrolling by one line: one deletion; a key that does nothing writes
    # nothing, cursor motion and an insertion little.
    s = Session(tmux, 'scroll')
    check('first screen', s.screen[:23], LINES[:22] + ['-' * 80])
    check('C-o: bytes', s.key('C-o'), b'')
    check('C-f: bytes', len(s.key('C-f')) <= 12, True)
    s.key('C-n', 4)
    s.key('C-f', 5)
    out = s.key('Q')
    line5 = LINES[4][:5] + 'Q' + LINES[4][5:]
    check('Q: row', s.screen[4], line5)
    check('Q: cursor', s.pane.cursor(), '6,4')
    check('Q: bytes', len(out) <= 48, True)
    s.key('C-n', 17)
    out = s.key('C-n')
    check('scroll: rows', s.screen[:22], LINES[1:4] + [line5] + LINES[5:23])
    check('scroll: bytes', len(out) <= 300, True)
    check('scroll: line operations', (out.count(IL1), out.count(DL1)), (0, 1))
    s.redraw_agrees('scroll')

    # Scrolling commands keep the rows that stay visible: the screen moves
    # by a deletion and an insertion, and only the exposed rows are written.
    s = Session(tmux, 'scroll-commands',
                r'''(define-key m "\C-v" (lambda () (interactive) (scroll-up 3)))
(define-key m "\C-b" (lambda () (interactive) (scroll-down 2)))''')
    s.key('C-n', 10)
    out = s.key('C-v')
    check('scroll-up 3: rows', s.screen[:23], LINES[3:25] + ['-' * 80])
    check('scroll-up 3: point stays', s.pane.cursor(), '0,7')
    check('scroll-up 3: line operations', (out.count(DL(3)), out.count(IL(3))), (1, 1))
    check('scroll-up 3: only the exposed rows are written',
          [line.encode() in out for line in LINES[21:25]], [False, True, True, True])
    s.redraw_agrees('scroll-up 3')
    out = s.key('C-b')
    check('scroll-down 2: rows', s.screen[:22], LINES[1:23])
    check('scroll-down 2: line operations', (out.count(DL(2)), out.count(IL(2))), (1, 1))
    check('scroll-down 2: only the exposed rows are written',
          [line.encode() in out for line in LINES[0:4]], [False, True, True, False])
    s.redraw_agrees('scroll-down 2')
    # Point in a row that scrolls away follows the window start.
    s.key('C-v', 4)
    check('point pushed down: cursor', s.pane.cursor(), '0,0')
    check('point pushed down: rows', s.screen[:22], LINES[13:35])
    # Past the buffer's end the exposed rows are empty.
    s.key('C-v', 25)
    check('buffer end: rows', s.screen[:22], LINES[88:] + [''] * 10)
    s.redraw_agrees('buffer end')
    s.key('C-b', 3)
    check('back from the end: rows', s.screen[:22], LINES[82:] + [''] * 4)
    s.redraw_agrees('back from the end')

    # Paragraphs that find their own direction, some of them right to
    # left: the kept rows and the laid-out ones agree with a full redraw.
    s = Session(tmux, 'scroll-bidi',
                r'''(setq-default bidi-paragraph-direction nil)
(define-key m "\C-v" (lambda () (interactive) (scroll-up 3)))
(define-key m "\C-b" (lambda () (interactive) (scroll-down 2)))
(dotimes (i 30) (insert (if (= (% i 3) 0) "\u05d0\u05d1\u05d2 12 abc \u05d3\u05d4\n\n"
                          (format "line %d (x) \u05d5\u05d6 end\n\n" i))))''')
    for k in ['C-v', 'C-v', 'C-b', 'C-v']:
        s.key(k)
        s.redraw_agrees('bidi, after %s' % k)
    s.key('C-n', 3)
    s.key('C-v')
    s.redraw_agrees('bidi, point in a kept row')

    # Long lines that continue on further rows, under a header line.
    s = Session(tmux, 'scroll-wrapped',
                r'''(setq-default header-line-format "HDR")
(define-key m "\C-v" (lambda () (interactive) (scroll-up 1)))
(define-key m "\C-b" (lambda () (interactive) (scroll-down 3)))
(dotimes (i 12) (insert (make-string (* 37 (1+ (% i 4))) (+ ?a i)) "\n"))''')
    check('header line', s.screen[0], 'HDR')
    # Each key with the rows it moves: the last scroll-down meets the
    # buffer's start after one row.
    for i, (k, rows) in enumerate([('C-v', 1), ('C-v', 1), ('C-v', 1), ('C-b', 3), ('C-v', 1),
                                   ('C-b', 1)]):
        out = s.key(k)
        check('wrapped lines, key %d: rows moved, not rewritten' % i,
              (out.count(DL(rows)), out.count(IL(rows))), (1, 1))
        s.redraw_agrees('wrapped lines, after key %d' % i)

    # In the upper of two windows the rows below it stay in place.
    s = Session(tmux, 'scroll-split',
                r'''(define-key m "\C-v" (lambda () (interactive) (scroll-up 3)))
(define-key m "\C-b" (lambda () (interactive) (scroll-down 2)))
(define-key m "\C-s" (lambda () (interactive)
  (let ((w (selected-window)))
    (set-window-new-pixel w (- (window-pixel-height w) 12))
    (split-window-internal w 12 'below 0.5))))''')
    s.key('C-s')
    lower = LINES[:11] + ['-' * 80]
    check('split: rows', s.screen[:23], LINES[:10] + ['-' * 80] + lower)
    out = s.key('C-v')
    check('split, scroll-up 3: rows', s.screen[:23], LINES[3:13] + ['-' * 80] + lower)
    check('split, scroll-up 3: line operations', (out.count(DL(3)), out.count(IL(3))), (1, 1))
    s.redraw_agrees('split, scroll-up 3')
    out = s.key('C-b')
    check('split, scroll-down 2: rows', s.screen[:23], LINES[1:11] + ['-' * 80] + lower)
    s.redraw_agrees('split, scroll-down 2')

finish()
