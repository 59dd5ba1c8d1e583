#!/usr/bin/python3
"""Line numbers on a live text terminal in right-to-left rows, judged
from outside in a private tmux server: each number stands at the row's
right edge with its digits in their order, the text just left of it, the
cursor on the line's first character; edits that redraw rows over rows
already shown change nothing of that, and a full redraw agrees.  Skipped
without tmux.

Usage: line_numbers_screen_checks.py TOLVA
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, tmux_server  # noqa: E402
from tolva_screen import Pane, screen_fixture, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

LINE = 'אבג abc'
SHOWN = 'abc גבא'      # LINE in a right-to-left row
TEXT_ROWS = 22          # 24 rows less the mode line and the echo area


def number_row(text, n):
    """A row showing TEXT with number N (two-digit field) at the right
    edge, as captured: the field's last blank falls off the end."""
    right = text + ' %2d' % n
    return ' ' * (79 - len(right)) + right


def start(tmux, name):
    d = fresh()
    screen_fixture(d, "(setq-default display-line-numbers t"
                      " bidi-paragraph-direction 'right-to-left)")
    with open(os.path.join(d, 'f'), 'w') as f:
        f.write(''.join(LINE + '\n' for _ in range(60)))
    pane = Pane(tmux, name, [TOLVA, '-nw', '-l', os.path.join(d, 'k.tl')], cwd=d)
    pane.wait_raw()
    return pane


# The cursor on a line's first character: the cell just left of the
# number's four cells.
CURSOR_X = 80 - 4 - 1

with tmux_server('tolva-lnum') as tmux:
    pane = start(tmux, 'rtl')
    rows = pane.rows()
    check('first screen', rows[:TEXT_ROWS], [number_row(SHOWN, k + 1) for k in range(TEXT_ROWS)])
    check('cursor at the start of line 1', pane.cursor(), '%d,0' % CURSOR_X)

    pane.keys(['C-n'], ['C-n'])
    pane.rows()
    check('cursor at the start of line 3', pane.cursor(), '%d,2' % CURSOR_X)

    # A line put in at the top: every row is laid out again over the last.
    pane.keys(['C-t'])
    rows = pane.rows()
    check('after a line put in at the top', rows[:TEXT_ROWS],
          [number_row('x', 1)] + [number_row(SHOWN, k + 1) for k in range(1, TEXT_ROWS)])
    check('cursor follows its line', pane.cursor(), '%d,3' % CURSOR_X)

    pane.keys(['C-k'], ['C-k'])
    rows = pane.rows()
    check('after two lines taken out', rows[:TEXT_ROWS],
          [number_row('x', 1)] + [number_row(SHOWN, k + 1) for k in range(1, TEXT_ROWS)])
    cursor = pane.cursor()
    check('cursor stays on its row', cursor, '%d,3' % CURSOR_X)
    pane.keys(['C-l'])
    check('a full redraw agrees', pane.rows(), rows)
    check('a full redraw keeps the cursor', pane.cursor(), cursor)

finish()
