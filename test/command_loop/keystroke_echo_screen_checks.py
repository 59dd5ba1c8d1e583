#!/usr/bin/python3
"""Keystroke echo on a text terminal, in a private tmux server: a prefix
key left alone for `echo-keystrokes' seconds shows in the echo area with
a dash, and the next key of the sequence is added to it.

Usage: keystroke_echo_screen_checks.py TOLVA
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, tmux_server  # noqa: E402
from tolva_screen import Pane, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

with tmux_server('tolva-echo') as tmux:
    d = fresh()
    with open(os.path.join(d, 'f'), 'w') as f:
        f.write('text\n')
    with open(os.path.join(d, 'k.tl'), 'w') as f:
        f.write('(define-key global-map "\\C-x4" (make-sparse-keymap))\n')
    pane = Pane(tmux, 'echo', [TOLVA, '-nw', '-l', 'k.tl', 'f'], cwd=d, width=100, height=30)
    check('raw mode', pane.wait_raw(), True)

    def echo_area(rows):
        return rows[29].rstrip()

    # C-x is a prefix: after the pause its description and a dash show.
    pane.keys(['C-x'])
    rows = pane.wait_rows(lambda rows: echo_area(rows) == 'C-x-', limit=20)
    check('C-x left alone', echo_area(rows), 'C-x-')

    # The sequence goes on: the next prefix key joins the echo at once.
    pane.keys(['4'])
    rows = pane.wait_rows(lambda rows: echo_area(rows) == 'C-x 4-', limit=20)
    check('C-x 4', echo_area(rows), 'C-x 4-')

    # C-g ends the sequence: the echo no longer invites more keys.
    pane.keys(['C-g'])
    rows = pane.wait_rows(lambda rows: not echo_area(rows).endswith('-'), limit=20)
    check('after C-g', echo_area(rows).endswith('-'), False)

finish()
