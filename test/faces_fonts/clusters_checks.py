#!/usr/bin/python3
"""Text a user sees on a text terminal, read off the screen of an
interactive run in a private tmux server (100x30): a base letter with a
combining mark, a family emoji of five characters joined by ZERO WIDTH
JOINERs and a heart with its variation selector all reach the terminal
with every character, the cursor stands where the terminal itself puts
it after writing the same text (tmux is the oracle), and C-f moves over a
letter and its mark in one press; a Latin-1 file shows its accented
letter.

Usage: clusters_checks.py TOLVA
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, lisp_str, oracle, run, tmux_server  # noqa: E402
from tolva_screen import Pane, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

ACCENTED = 'e\u0301'
FAMILY = '\U0001F468\u200D\U0001F469\u200D\U0001F467'
HEART = '\u2764\uFE0F'
LINE = ACCENTED + ' ' + FAMILY + ' ' + HEART
WIDTH, HEIGHT = 100, 30


def terminal_column(tmux, name, text):
    """The column at which the pane's terminal leaves the cursor after
    writing TEXT from the left edge: the oracle for the editor's cursor."""
    d = fresh()
    path = os.path.join(d, 't')
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    pane = Pane(tmux, name, ['sh', '-c', 'cat "$1"; sleep 30', 'sh', path],
                width=WIDTH, height=HEIGHT)
    pane.wait_rows(lambda rows: rows[0] != '')
    pane.rows()
    return int(pane.cursor().split(',')[0])


with tmux_server('tolva-clusters') as tmux:
    d = fresh()
    with open(os.path.join(d, 'F'), 'w', encoding='utf-8') as f:
        f.write(LINE + '\n')
    with open(os.path.join(d, 'latin1'), 'wb') as f:
        f.write(b'Caf\xe9\n')
    with open(os.path.join(d, 'k.tl'), 'w') as f:
        f.write('(modify-frame-parameters nil (quote ((menu-bar-lines . 0))))\n')

    # The screen row of the file's text, and the cursor after each press.
    pane = Pane(tmux, 'clusters', [TOLVA, '-l', 'k.tl', 'F'], cwd=d, width=WIDTH, height=HEIGHT)
    pane.wait_raw()
    rows = pane.wait_rows(lambda rs: any('\U0001F467' in r for r in rs))
    rows = pane.rows()
    check('the text row, every character in order', rows[0].rstrip(), LINE)

    def column_after(keys):
        pane.keys(*keys)
        pane.rows()
        return int(pane.cursor().split(',')[0])

    check('cursor at the start', column_after([]), 0)
    check('one C-f passes the letter and its mark', column_after([['C-f']]), 1)
    check('after the space', column_after([['C-f']]), 2)
    after_family = column_after([['C-f']])
    check('after the family emoji, where the terminal puts it', after_family,
          terminal_column(tmux, 'family', ACCENTED + ' ' + FAMILY))
    check('the end of the line, where the terminal puts it', column_after([['C-e']]),
          terminal_column(tmux, 'line', LINE))

    # A Latin-1 file is decoded as Latin-1.
    pane = Pane(tmux, 'latin1', [TOLVA, '-l', 'k.tl', 'latin1'], cwd=d, width=WIDTH,
                height=HEIGHT)
    pane.wait_raw()
    rows = pane.wait_rows(lambda rs: any('Caf' in r for r in rs))
    check('a Latin-1 file', pane.rows()[0].rstrip(), 'Caf\u00e9')

# Writing in Latin-1 writes Latin-1 bytes.
if oracle('xxd'):
    path = os.path.join(fresh(), 'written')
    run('(let ((coding-system-for-write (quote iso-latin-1-unix)))'
        ' (write-region "Caf\u00e9\n" nil %s))' % lisp_str(path))
    check('Latin-1 bytes written', subprocess.run(['xxd', '-p', path], capture_output=True)
          .stdout.decode().strip(), '436166e90a')

finish()
