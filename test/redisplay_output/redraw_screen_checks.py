#!/usr/bin/python3
"""The whole screen on a live text terminal, judged from outside in a
private tmux server: a redraw rewrites every row and leaves the screen as
it was; a pane too narrow to use is ignored and a larger one is filled;
header and mode lines show their formats, `mode-line-compact' squeezing
the spaces.  Skipped without tmux.

Usage: redraw_screen_checks.py TOLVA
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, tmux_server, wait_for  # noqa: E402
from tolva_screen import Pane, fixture_ready, screen_fixture, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()


def start(tmux, name, expr=None):
    """An editor on a fresh fixture D in pane NAME (EXPR evaluated after
    D/k.tl); (pane, D) once it takes keys and its screen is still."""
    d = fresh()
    screen_fixture(d)
    argv = [TOLVA, '-nw', '-l', os.path.join(d, 'k.tl')] + (['--eval', expr] if expr else [])
    pane = Pane(tmux, name, argv, cwd=d)
    fixture_ready(pane, d)
    return pane, d


def file_lines(d):
    with open(os.path.join(d, 'f')) as f:
        return f.read().split('\n')


def frame_width_after_resize(pane, d, width, height):
    """Resize the pane, press C-w (redisplay, then write the frame's width
    to D/w); what D/w holds."""
    w = os.path.join(d, 'w')
    if os.path.exists(w):
        os.unlink(w)
    pane.resize(width, height)
    pane.rows()
    pane.keys(['C-w'])
    wait_for(lambda: os.path.exists(w) and os.path.getsize(w) > 0, 20)
    with open(w) as f:
        return f.read()




def tput(name):
    return subprocess.run(['tput', '-T', 'tmux-256color', name], capture_output=True).stdout


# Home and clear to the end; the scrollback stays (the terminal's clear
# string ends by erasing it too).
clear = tput('clear')
if tput('E3') and clear.endswith(tput('E3')):
    clear = clear[:-len(tput('E3'))]

with tmux_server('tolva-redraw') as tmux:
    # A redraw: the screen cleared and every row written again, the same.
    pane, d = start(tmux, 'redraw')
    ts = os.path.join(d, 'ts')
    before_rows = pane.rows()
    lines = file_lines(d)
    check('first screen', before_rows[:23], lines[:22] + ['-' * 80])
    before = os.path.getsize(ts)
    pane.keys(['C-l'])
    pane.output_quiet(ts, quiet=0.5)
    with open(ts, 'rb') as f:
        grown = f.read()[before:]
    check('redraw clears the screen', clear in grown, True)
    check('redraw writes every text row (> 22 x 69 bytes)', len(grown) > 22 * 69, True)
    check('redraw leaves the screen as it was', pane.rows(), before_rows)

    # A pane too narrow to use is ignored; a larger one is filled.
    check('width 4 ignored', frame_width_after_resize(pane, d, 4, 24), '80')
    check('width 100 followed', frame_width_after_resize(pane, d, 100, 30), '100')
    rows = pane.rows()
    check('100x30: rows 0-27 lines 1-28', rows[:28], lines[:28])
    check('100x30: row 28 the mode line', rows[28], '-' * 100)

    # Header and mode lines; `mode-line-compact' squeezes runs of spaces
    # always (t) or only when the line is too long (`long').
    for i, (compact, mode_line) in enumerate([('nil', 'a   b'), ('t', 'a b'),
                                              ("'long", 'a   b')]):
        pane, d = start(tmux, 'header%d' % i,
                        '(setq header-line-format "HDR %%b" mode-line-format "a   b"'
                        ' mode-line-compact %s)' % compact)
        rows = pane.rows()
        check('header line (compact %s)' % compact, rows[0], 'HDR *scratch*')
        check('text under the header line (compact %s)' % compact, rows[1:22],
              file_lines(d)[:21])
        check('mode line (compact %s)' % compact, rows[22], mode_line)

finish()
