#!/usr/bin/python3
"""The library's commands from the keyboard, on a live text terminal
(100x30 tmux pane) visiting a 5,000-line C file: M-x with completion,
goto-line, M-:, C-u, undo and undoing the undos, the help keys, C-s, the
region, buffers and C-x C-w, +LINE and the init file, C-z in a shell.

Usage: library_commands_checks.py TOLVA
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, tmux_server, wait_for  # noqa: E402
from tolva_screen import Pane, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

WIDTH, HEIGHT = 100, 30


def c_file(d):
    """D/prog.c: 5,000 lines; line N (from 2 on) calls printf with N."""
    lines = ['#include <stdio.h>']
    lines += ['int f%d (void) { return printf ("%d\\n"); }' % (n, n) for n in range(2, 5001)]
    path = os.path.join(d, 'prog.c')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    return path, lines


def mode_line(rows):
    """The selected window's mode line: the last row that shows a line number."""
    for row in reversed(rows):
        if re.search(r'  L\d+ ', row):
            return row
    return ''


def line_of(rows):
    m = re.search(r'  L(\d+) ', mode_line(rows))
    return int(m.group(1)) if m else None


def echo(rows):
    return rows[HEIGHT - 1]


def start(tmux, name, d, argv, env=None, shell=False):
    if shell:
        pane = Pane(tmux, name, ['sh'], cwd=d, width=WIDTH, height=HEIGHT, env=env)
        time.sleep(0.3)
        pane.keys(['-l', ' '.join(argv)], ['Enter'])
    else:
        pane = Pane(tmux, name, argv, cwd=d, width=WIDTH, height=HEIGHT, env=env)
    pane.wait_raw()
    pane.rows()
    return pane


with tmux_server('tolva-library-commands') as tmux:
    d = fresh()
    home = os.path.join(d, 'home')
    os.makedirs(os.path.join(home, '.config', 'tolva'))
    env = {'HOME': home}
    path, lines = c_file(d)

    pane = start(tmux, 'a', d, [TOLVA, 'prog.c'], env=env)

    # 1. M-x with TAB completion, then goto-line's own prompt; M-g g.
    pane.keys(['M-x'], ['-l', 'goto-l'], ['Tab'])
    rows = pane.rows()
    check('M-x TAB completes the name', echo(rows).rstrip().endswith('goto-line'), True)
    pane.keys(['Enter'], ['-l', '2000'], ['Enter'])
    rows = pane.rows()
    check('M-x goto-line 2000', line_of(rows), 2000)
    pane.keys(['M-g'], ['g'], ['-l', '10'], ['Enter'])
    check('M-g g 10', line_of(pane.rows()), 10)

    # 2. M-: and C-u.
    pane.keys(['M-:'], ['-l', '(+ 1 2)'], ['Enter'])
    check('M-: shows the value', echo(pane.rows()).strip(), '3')
    pane.keys(['C-a'], ['C-u'], ['3'], ['x'])
    rows = pane.rows()
    row = [r for r in rows if r.startswith('xxx')]
    check('C-u 3 x inserts xxx', row[:1], ['xxx' + lines[9]][:WIDTH])

    # 3. Undo: the three x's are one change; typing, RET, two undos; then
    # another command and two undos redo them.
    pane.keys(['C-/'])
    check('undo C-u 3 x', [r for r in pane.rows() if r.startswith(lines[9][:20])][:1],
          [lines[9][:WIDTH]])
    pane.keys(['C-e'], ['-l', 'abc'], ['Enter'], ['C-/'], ['C-/'])
    rows = pane.rows()
    check('two undos: the text is back as the file has it',
          [r.rstrip() for r in rows if r.startswith('int f10 ') or r.startswith('int f11 ')],
          [lines[9], lines[10]])
    check('two undos: the buffer is unmodified again', mode_line(rows)[:3], '---')
    pane.keys(['C-f'], ['C-/'], ['C-/'])
    rows = pane.rows()
    check('undoing the undos', [r.rstrip() for r in rows if r.startswith('int f10 ')][:1],
          [lines[9] + 'abc'])
    pane.keys(['C-/'], ['C-/'])
    pane.rows()

    # 4. Help.
    pane.keys(['C-h'], ['k'], ['C-f'])
    rows = pane.rows()
    text = '\n'.join(rows)
    check('C-h k C-f names the command and its key',
          'C-f runs the command forward-char' in text and 'It is bound to C-f' in text, True)
    pane.keys(['C-h'], ['f'], ['-l', 'car'], ['Enter'])
    text = '\n'.join(pane.rows())
    check('C-h f car', 'Return the car of LIST.' in text, True)
    pane.keys(['C-h'], ['v'], ['-l', 'fill-column'], ['Enter'])
    text = '\n'.join(pane.rows())
    check('C-h v fill-column: value and documentation',
          bool(re.search(r"fill-column's value is \d+", text)) and 'Documentation:' in text, True)
    pane.keys(['C-x'], ['1'])
    pane.keys(['M-:'], ['-l', '(substitute-command-keys "\\\\[forward-char] and \\\\[save-buffer]")'],
              ['Enter'])
    check('substitute-command-keys', echo(pane.rows()).strip(), '"C-f and C-x C-s"')

    # 5. C-s leaves point after the next printf; an empty answer repeats.
    pane.keys(['M-<'], ['C-s'], ['-l', 'printf'], ['Enter'])
    pane.keys(['M-:'], ['-l', '(list (line-number-at-pos) (current-column))'], ['Enter'])
    check('C-s printf', echo(pane.rows()).strip(), '(2 29)')
    pane.keys(['C-s'], ['Enter'])
    pane.keys(['M-:'], ['-l', '(list (line-number-at-pos) (current-column))'], ['Enter'])
    check('C-s RET repeats', echo(pane.rows()).strip(), '(3 29)')

    # 6. The region: C-SPC C-n C-n C-w, then M-> C-y moves two lines; M-w
    # copies without deleting.
    pane.keys(['M-<'], ['C-n'], ['C-Space'], ['C-n'], ['C-n'], ['C-w'], ['M->'], ['C-y'])
    pane.keys(['M-:'], ['-l', '(list (line-number-at-pos (point-max)) (line-number-at-pos) (buffer-substring (line-beginning-position -1) (+ 7 (line-beginning-position -1))))'],
              ['Enter'])
    check('C-w and C-y move two lines', echo(pane.rows()).strip(), '(5001 5001 "int f2 ")')
    pane.keys(['M-<'], ['C-Space'], ['C-n'], ['M-w'], ['M->'], ['C-y'])
    pane.keys(['M-:'], ['-l', '(list (line-number-at-pos (point-max)) (line-number-at-pos))'],
              ['Enter'])
    check('M-w copies without deleting', echo(pane.rows()).strip(), '(5002 5002)')

    # 7. Buffers: C-x b, back by default, C-x k asks, C-x C-w renames.
    pane.keys(['C-x'], ['b'], ['-l', '*scratch*'], ['Enter'])
    check('C-x b *scratch*', '*scratch*' in mode_line(pane.rows()), True)
    pane.keys(['C-x'], ['b'], ['Enter'])
    check('C-x b RET goes back', 'prog.c' in mode_line(pane.rows()), True)
    pane.keys(['C-x'], ['k'], ['Enter'])
    rows = pane.rows()
    check('C-x k on a modified buffer asks', 'prog.c' in echo(rows) and '?' in echo(rows), True)
    pane.keys(['C-g'])
    check('C-g keeps the buffer', 'prog.c' in mode_line(pane.rows()), True)
    pane.keys(['C-x'], ['C-w'], ['C-a'], ['C-k'], ['-l', os.path.join(d, 'new.c')], ['Enter'])
    rows = pane.rows()
    check('C-x C-w: the mode line shows the new name', 'new.c' in mode_line(rows), True)
    check('C-x C-w writes the file',
          wait_for(lambda: os.path.exists(os.path.join(d, 'new.c'))), True)
    pane.keys(['C-x'], ['C-c'])

    # 8. +LINE, and the init file (loaded; not with -Q).
    with open(os.path.join(home, '.config', 'tolva', 'init.tl'), 'w') as f:
        f.write('(setq-default fill-column 33)\n')
    pane = start(tmux, 'b', d, [TOLVA, '+2000', 'prog.c'], env=env)
    check('+2000 FILE starts on line 2000', line_of(pane.rows()), 2000)
    pane.keys(['C-h'], ['v'], ['-l', 'fill-column'], ['Enter'])
    check('the init file was loaded', "fill-column's value is 33" in '\n'.join(pane.rows()), True)
    pane.keys(['C-x'], ['C-c'])
    pane = start(tmux, 'c', d, [TOLVA, '-Q', 'prog.c'], env=env)
    pane.keys(['C-h'], ['v'], ['-l', 'fill-column'], ['Enter'])
    text = '\n'.join(pane.rows())
    check('-Q skips the init file',
          "fill-column's value is" in text and "fill-column's value is 33" not in text, True)

    # 9. C-z in a pane whose shell started the editor: the prompt is back;
    # fg brings the same screen back.
    pane = start(tmux, 'd', d, ['PS1=READY\\$\\ ', 'exec', 'sh', '-i'], shell=True, env=env)
    pane.keys(['-l', '%s prog.c' % TOLVA], ['Enter'])
    pane.wait_rows(lambda rows: any('prog.c' in r for r in rows))
    before = pane.rows()
    pane.keys(['C-z'])
    rows = pane.wait_rows(lambda rows: any(r.startswith('READY$') for r in rows[-3:]), limit=10)
    check('C-z returns to the shell', any(r.startswith('READY$') for r in rows), True)
    pane.keys(['-l', 'fg'], ['Enter'])
    after = pane.wait_rows(lambda rows: rows[:HEIGHT - 1] == before[:HEIGHT - 1], limit=10)
    check('fg restores the screen', after[:HEIGHT - 2], before[:HEIGHT - 2])

finish()
