#!/usr/bin/python3
"""The window commands on a live text terminal (80x24 tmux pane): C-x 2
splits the window showing a file and both halves get a mode line, C-x o
moves the cursor to the other window, which edits the same buffer with a
point of its own, C-x 3 splits side by side with a border column, C-x 0
and C-x 1 delete windows and the survivors take the space back.

Usage: window_commands_checks.py TOLVA
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, tmux_server  # noqa: E402
from tolva_screen import Pane, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

LINES = ['line %03d' % i for i in range(1, 101)]


def mode_line(width, modified=False, line=1):
    """The default mode line of the file f in a window WIDTH columns wide
    whose point is on line LINE."""
    text = ('-**' if modified else '---') + '  f   Top  L%d  ' % line
    return text + '-' * (width - len(text))


def side_by_side(left, right):
    """A row of two windows of 40 columns; the left one ends in its border."""
    return (left.ljust(39) + '|' + right).rstrip()


with tmux_server('tolva-window-commands') as tmux:
    d = fresh()
    with open(os.path.join(d, 'f'), 'w') as f:
        f.write(''.join(line + '\n' for line in LINES))
    pane = Pane(tmux, 'w', [TOLVA, '-nw', 'f'], cwd=d)
    pane.wait_raw()

    def step(name, *keys):
        """Send KEYS; the stable rows and the cursor after them."""
        pane.keys(*keys)
        return pane.rows(), pane.cursor()

    rows = pane.rows()
    check('one window', rows[1:23], LINES[:21] + [mode_line(80)])

    # Rows 1-10 and 12-21 are the two windows' text, 11 and 22 their mode
    # lines; the upper window (the old one) stays selected.
    rows, cursor = step('split below', ['C-x', '2'])
    check('split below: two windows', rows[1:23],
          LINES[:10] + [mode_line(80)] + LINES[:10] + [mode_line(80)])
    check('split below: cursor stays above', cursor, '0,1')

    rows, cursor = step('other window', ['C-x', 'o'])
    check('other window: the screen is the same', rows[1:23],
          LINES[:10] + [mode_line(80)] + LINES[:10] + [mode_line(80)])
    check('other window: cursor below', cursor, '0,12')

    # Typing in the lower window changes the buffer both show; the upper
    # window keeps its own point.
    rows, cursor = step('type below', ['-l', 'abc'], ['C-n'], ['C-a'], ['-l', 'X'])
    edited = ['abcline 001', 'Xline 002'] + LINES[2:10]
    check('type below: both windows show the edit', rows[1:23],
          edited + [mode_line(80, True)] + edited + [mode_line(80, True, 2)])
    check('type below: cursor after the typing', cursor, '1,13')
    rows, cursor = step('back above', ['C-x', 'o'])
    check('back above: the upper window kept its point', cursor, '0,1')

    # Side by side in the upper half: each row is split at the border.
    rows, cursor = step('split right', ['C-x', '3'])
    check('split right: upper half', rows[1:12],
          [side_by_side(t, t) for t in edited]
          + [side_by_side(mode_line(39, True), mode_line(40, True))])
    check('split right: lower half untouched', rows[12:23],
          edited + [mode_line(80, True, 2)])
    check('split right: cursor stays left', cursor, '0,1')
    rows, cursor = step('to the right', ['C-x', 'o'], ['-l', 'Z'])
    check('to the right: typed there', rows[1], side_by_side('Zabcline 001', 'Zabcline 001'))
    check('to the right: cursor', cursor, '41,1')

    # C-x 0 deletes the right window; the left one takes its columns back
    # and is selected again.
    rows, cursor = step('delete window', ['C-x', '0'])
    again = ['Zabcline 001'] + edited[1:]
    check('delete window: upper half whole again', rows[1:23],
          again + [mode_line(80, True)] + again + [mode_line(80, True, 2)])
    check('delete window: cursor back left', cursor, '0,1')

    # C-x 1 leaves the upper window alone on the frame.
    rows, cursor = step('delete other windows', ['C-x', '1'])
    check('delete other windows: one window', rows[1:23],
          again + LINES[10:21] + [mode_line(80, True)])
    check('delete other windows: cursor', cursor, '0,1')
    rows, cursor = step('delete the sole window', ['C-x', '0'])
    check('delete the sole window: refused', rows[22:24],
          [mode_line(80, True), 'Attempt to delete minibuffer or sole ordinary window'])

finish()
