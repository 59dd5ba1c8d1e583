#!/usr/bin/python3
"""The interactive editor driven from outside, in a private tmux server:
a file named on the command line is shown with a mode line, keys edit it,
C-x C-s writes it, a new pane size is followed, C-x C-c offers to save
what is left and exits with the terminal's modes as they were; errors and
C-g show their messages, the mini-window fits a message of several lines;
the menu bar and tab bar show the keymaps' items.

Usage: editor_session_checks.py TOLVA
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import Tmux, check, finish, lisp_str, read_file as read, wait_for  # noqa: E402
from tolva_screen import Pane, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

tmux = Tmux('tolva-editor-%d' % os.getpid())
work = tempfile.mkdtemp()
lines = ''.join('line %03d\n' % i for i in range(1, 101))


def written(path):
    """Whether the file at PATH exists and holds something."""
    return os.path.exists(path) and os.path.getsize(path) > 0


panes = {}


def start(name, args='', shell=True):
    """Run the editor on a fresh D/f in an 80x24 pane named NAME; return D.
    With SHELL false the editor replaces the pane's shell: nothing is left
    to record its status, and a C-g that the terminal turns into an
    interrupt reaches the editor alone."""
    d = os.path.join(work, name)
    os.mkdir(d)
    with open(os.path.join(d, 'f'), 'w') as f:
        f.write(lines)
    with open(os.path.join(d, 'b.tl'), 'w') as f:
        f.write('(define-key global-map [menu-bar file] \'("File" keymap))\n'
                '(define-key global-map [tab-bar] \'(keymap (t1 menu-item " One " ignore)'
                ' (t2 menu-item " Two " ignore)))\n'
                '(modify-frame-parameters nil \'((tab-bar-lines . 1)))\n')
    with open(os.path.join(d, 'e.tl'), 'w') as f:
        f.write('(setq resize-mini-windows t)\n'
                '(define-key global-map "\\C-c1" (lambda () (interactive) (message "one")))\n'
                '(define-key global-map "\\C-c3" (lambda () (interactive) (message "a\\nb\\nc")))\n'
                '(define-key global-map "\\C-c0" (lambda () (interactive) (message "%%s" %s)))\n'
                % lisp_str('\n'.join('l%d' % i for i in range(1, 11))))
    if shell:
        pane = Pane(tmux, name, [TOLVA] + args.split() + ['f'], cwd=d, before='stty -g > before; ',
                    after='echo $? > status; stty -g > after')
    else:
        pane = Pane(tmux, name, [TOLVA] + args.split() + ['f'], cwd=d, before='exec ')
    pane.wait_raw()
    panes[name] = pane
    return d


def keys(name, *sequence):
    panes[name].keys(*sequence)


def screen(name, row=None):
    rows = panes[name].rows()
    return rows if row is None else rows[row]


def cursor(name):
    return panes[name].cursor()


def session(name, sequence, args=''):
    """Start, send SEQUENCE, and wait for the exit; return D."""
    d = start(name, args)
    keys(name, *sequence)
    wait_for(lambda: written(os.path.join(d, 'after')), 20)
    return d


try:
    # The first screen: an empty menu-bar row, the text, the mode line.
    d = start('edit')
    rows = screen('edit')
    check('menu-bar row', rows[0], '')
    check('text rows', rows[1:22], ['line %03d' % i for i in range(1, 22)])
    check('mode line', rows[22], '---  f   Top  L1  ' + '-' * 62)
    check('echo area', rows[23], '')
    check('cursor', cursor('edit'), '0,1')

    # Editing, saving, a new size, exiting.
    keys('edit', ['C-n'], ['C-n'], ['C-e'], ['-l', ' edited'], ['Enter'],
         ['-l', 'new line'], ['BSpace'], ['BSpace'])
    rows = screen('edit')
    check('edited rows', rows[1:6], ['line 001', 'line 002', 'line 003 edited', 'new li',
                                     'line 004'])
    check('modified mode line', rows[22], '-**  f   Top  L4  ' + '-' * 62)
    check('cursor after editing', cursor('edit'), '6,4')
    keys('edit', ['C-x', 'C-s'])
    rows = screen('edit')
    check('wrote message', rows[23], 'Wrote ' + os.path.join(d, 'f'))
    check('saved mode line', rows[22][:18], '---  f   Top  L4  ')
    panes['edit'].resize(100, 30)
    keys('edit', ['C-f'], ['C-b'])
    rows = screen('edit')
    check('resized text', rows[27], 'line 026')
    check('resized mode line', rows[28], '---  f   Top  L4  ' + '-' * 82)
    check('cursor after resizing', cursor('edit'), '6,4')
    keys('edit', ['C-x', 'C-c'])
    wait_for(lambda: written(os.path.join(d, 'after')), 20)
    expected = lines.replace('line 003\n', 'line 003 edited\nnew li\n')
    check('saved text', read(d, 'f'), expected)
    check('exit status', read(d, 'status'), '0\n')
    check('terminal modes restored', read(d, 'after'), read(d, 'before'))
    check('no lock file left', sorted(n for n in os.listdir(d) if n.startswith('.#')), [])

    # Exiting with unsaved changes asks; "y" saves them.
    d = session('ask', [['-l', 'x'], ['C-x', 'C-c'], ['y']])
    check('saved on exit', read(d, 'f'), 'x' + lines)
    check('exit status after saving', read(d, 'status'), '0\n')

    # Declining the save and the exit keeps the session; the next C-x C-c
    # with "n" and "yes" leaves the file as it was.
    d = session('decline', [['-l', 'x'], ['C-x', 'C-c'], ['n'], ['-l', 'no'], ['Enter'],
                            ['C-x', 'C-c'], ['n'], ['-l', 'yes'], ['Enter']])
    check('file untouched', read(d, 'f'), lines)
    check('exit status after declining', read(d, 'status'), '0\n')

    # An error in a command ends the command, not the session, and its
    # message shows even though the command moved nothing, right after a
    # command that scrolled: moves past both ends, then an edit that is
    # saved.
    d = start('errors')
    keys('errors', ['M->'], ['C-n'])
    rows = screen('errors')
    check('end of buffer', rows[22:24],
          ['---  f   Bottom  L101  ' + '-' * 57, 'End of buffer'])
    check('cursor at the end', cursor('errors'), '0,11')
    keys('errors', ['M-<'], ['C-p'])
    rows = screen('errors')
    check('beginning of buffer', rows[22:24],
          ['---  f   Top  L1  ' + '-' * 62, 'Beginning of buffer'])
    keys('errors', ['M->'])
    check('a key clears the message', screen('errors', 23), '')
    keys('errors', ['-l', 'z'], ['C-x', 'C-s'], ['C-x', 'C-c'])
    wait_for(lambda: written(os.path.join(d, 'after')), 20)
    check('saved after the errors', read(d, 'f'), lines + 'z')
    check('exit status after the errors', read(d, 'status'), '0\n')

    # The mini-window grows to show a message of several lines, every
    # one of them, up to a quarter of the 23 lines below the menu bar
    # (the last lines then), and shrinks back for a one-line message.
    start('resize', '-l e.tl')
    mode_line = '---  f   Top  L1  ' + '-' * 62
    keys('resize', ['C-c', '1'])
    rows = screen('resize')
    check('one-line message', rows[21:24], ['line 021', mode_line, 'one'])
    keys('resize', ['C-c', '3'])
    rows = screen('resize')
    check('three-line message', rows[19:24], ['line 019', mode_line, 'a', 'b', 'c'])
    keys('resize', ['C-c', '0'])
    rows = screen('resize')
    check('ten-line message', rows[17:24],
          ['line 017', mode_line] + ['l%d' % i for i in range(6, 11)])
    keys('resize', ['C-c', '1'])
    rows = screen('resize')
    check('shrunk back', rows[20:24], ['line 020', 'line 021', mode_line, 'one'])

    # C-g says "Quit", whether or not the previous command scrolled.  The
    # editor runs without a shell around it: the terminal turns C-g into
    # an interrupt for every process of the pane's foreground group.
    start('quit', shell=False)
    # A C-g typed while the editor starts would end the start-up instead
    # (that case is checked below).
    panes['quit'].wait_rows(lambda rows: 'line 001' in rows)
    keys('quit', ['C-g'])
    check('quit', screen('quit')[21:24], ['line 021', '---  f   Top  L1  ' + '-' * 62, 'Quit'])
    keys('quit', ['C-n'])
    check('quit cleared', screen('quit', 23), '')
    keys('quit', ['M->'], ['C-g'])
    rows = screen('quit')
    check('quit after scrolling', rows[22:24],
          ['---  f   Bottom  L101  ' + '-' * 57, 'Quit'])
    keys('quit', ['M-<'], ['C-f'])
    check('still editing after quitting', cursor('quit'), '1,1')

    # A C-g typed as soon as the terminal is raw, maybe before the top
    # level runs, ends at most the start-up, not the editor.
    start('early', shell=False)
    keys('early', ['C-g'])
    rows = screen('early')
    check('early quit', [rows[22][:5], rows[23]] if len(rows) > 23 else rows, ['---  ', 'Quit'])

    # The menu bar and the tab bar from the keymaps' items.
    start('bars', '-l b.tl')
    rows = screen('bars')
    check('bars', rows[0:4], ['File', ' One  Two', 'line 001', 'line 002'])
finally:
    tmux('kill-server')
    shutil.rmtree(work, ignore_errors=True)

finish()
