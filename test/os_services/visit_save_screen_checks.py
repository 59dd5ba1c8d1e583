#!/usr/bin/python3
"""Visiting and saving files without losing data, in the interactive
editor driven from outside (private tmux servers, 100x30): a CR/LF file
is written back with CR/LF; the first change locks the file and a second
session is asked about the lock; the text typed survives a hang-up in the
auto-save file (as it does SIGTERM and an idle time), which the next save
deletes; killing a modified buffer asks first.

Usage: visit_save_screen_checks.py TOLVA
"""
import os
import re
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import Tmux, check, finish, wait_for  # noqa: E402
from tolva_screen import Pane, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

WIDTH, HEIGHT = 100, 30
ECHO = HEIGHT - 1
work = tempfile.mkdtemp()
servers = []
LINES = 'line one\nline two\n'


def server(stem):
    """A private tmux server, killed at the end."""
    t = Tmux('tolva-%s-%d' % (stem, os.getpid()))
    servers.append(t)
    return t


def fixture(name, text=LINES, binary=False):
    """A fresh directory D holding the file D/f with TEXT; D."""
    d = os.path.join(work, name)
    os.mkdir(d)
    with open(os.path.join(d, 'f'), 'wb') as f:
        f.write(text if binary else text.encode())
    with open(os.path.join(d, 'k.tl'), 'w') as f:
        f.write('(define-key global-map "\\C-ck" \'kill-buffer)\n')
    return d


def start(tmux, name, d):
    """The editor on D/f in a pane NAME of TMUX, raw and showing the file."""
    pane = Pane(tmux, name, [TOLVA, '-l', 'k.tl', 'f'], cwd=d, width=WIDTH, height=HEIGHT)
    pane.wait_raw()
    pane.wait_rows(lambda rows: 'line two' in rows)
    return pane


def read(path, mode='r'):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def lock_target(d):
    try:
        return os.readlink(os.path.join(d, '.#f'))
    except OSError:
        return None


# The lock's text: USER@HOST.PID, with :BOOT when the boot time is known.
LOCK = re.compile(r'^[^@]+@[^@]+\.(\d+)(:\d+)?$')


def lock_pid(d):
    m = LOCK.match(lock_target(d) or '')
    return int(m.group(1)) if m else None


def echo_row(pane, text):
    """Wait until the echo area starts with TEXT; that row."""
    return pane.wait_rows(lambda rows: len(rows) > ECHO and rows[ECHO].startswith(text))[ECHO]


try:
    tmux = server('visit')

    # A CR/LF file keeps its line ends.
    d = fixture('dos', b'line one\r\nline two\r\n', binary=True)
    pane = start(tmux, 'dos', d)
    pane.keys(['C-e'], ['-l', ' ok'], ['C-x', 'C-s'])
    echo_row(pane, 'Wrote ')
    check('CR/LF written back', read(os.path.join(d, 'f'), 'rb'),
          b'line one ok\r\nline two\r\n')

    # The first change locks the file; a second session editing it is
    # asked about the lock, and stealing it lets the edit go on.
    d = fixture('lock')
    first = start(tmux, 'first', d)
    first.keys(['-l', 'a'])
    wait_for(lambda: lock_target(d) is not None, 30)
    first_pid = lock_pid(d)
    check('lock names user, host and a live process',
          first_pid is not None and os.path.exists('/proc/%d' % first_pid), True)
    second = start(tmux, 'second', d)
    second.keys(['-l', 'b'])
    row = echo_row(second, 'f locked by ')
    check('lock question', re.match(r'f locked by [^@]+@\S+ \(pid %d\): \(s, p, q or \?\)$'
                                    % first_pid, row) is not None, True)
    second.keys(['?'])
    row = echo_row(second, 's: steal the lock')
    check('lock answers explained', 'p: edit without the lock' in row, True)
    second.keys(['s'])
    rows = second.wait_rows(lambda rows: rows[1].startswith('bline one'))
    check('edit after stealing the lock', rows[1], 'bline one')
    wait_for(lambda: lock_pid(d) not in (None, first_pid), 30)
    check('lock taken by the second session', lock_pid(d) not in (None, first_pid), True)
    tmux('kill-session', '-t', 'first')
    tmux('kill-session', '-t', 'second')

    # Killing a modified buffer from the keyboard asks: n keeps it with
    # its text, y kills it.  The file stays as it was.
    d = fixture('kill')
    pane = start(tmux, 'kill', d)
    pane.keys(['-l', 'x'], ['C-c', 'k'], ['Enter'])
    echo_row(pane, 'Buffer f modified; kill anyway? (y, n, s or ?)')
    pane.keys(['n'])
    rows = pane.rows()
    check('kept buffer', (rows[1], rows[HEIGHT - 2][:8]), ('xline one', '-**  f  '))
    pane.keys(['C-c', 'k'], ['Enter'])
    echo_row(pane, 'Buffer f modified; kill anyway?')
    pane.keys(['y'])
    rows = pane.wait_rows(lambda rows: 'xline one' not in rows)
    check('killed buffer', 'xline one' in rows or ' f ' in rows[HEIGHT - 2], False)
    check('file unchanged after the kills', read(os.path.join(d, 'f')), LINES)

    # A hang-up (the terminal goes away) leaves the typed text in the
    # auto-save file and no lock; the next session mentions the auto-save
    # data, and its save deletes the file.
    hup = server('hup')
    d = fixture('hup')
    pane = start(hup, 'hup', d)
    pane.keys(['-l', 'typed text'])
    pane.wait_rows(lambda rows: rows[1].startswith('typed text'))
    hup('kill-server')
    auto = os.path.join(d, '#f#')
    wait_for(lambda: read(auto) is not None and lock_target(d) is None, 30)
    check('auto-saved at the hang-up', read(auto), 'typed text' + LINES)
    check('no lock left after the hang-up', lock_target(d), None)
    pane = start(tmux, 'after-hup', d)
    echo_row(pane, 'f has auto save data; consider recovering it')
    pane.keys(['-l', 'y'], ['C-x', 'C-s'])
    echo_row(pane, 'Wrote ')
    check('saved after the hang-up', read(os.path.join(d, 'f')), 'y' + LINES)
    check('auto-save file deleted by the save', os.path.exists(auto), False)

    # So does SIGTERM; the editor's process id is in its lock.
    d = fixture('term')
    pane = start(tmux, 'term', d)
    pane.keys(['-l', 'terminated'])
    wait_for(lambda: lock_pid(d) is not None, 30)
    os.kill(lock_pid(d), signal.SIGTERM)
    auto = os.path.join(d, '#f#')
    wait_for(lambda: read(auto) is not None and lock_target(d) is None, 30)
    check('auto-saved at SIGTERM', read(auto), 'terminated' + LINES)

    # Idle time auto-saves too.
    d = fixture('idle')
    with open(os.path.join(d, 'k.tl'), 'a') as f:
        f.write('(setq auto-save-timeout 1)\n')
    pane = start(tmux, 'idle', d)
    pane.keys(['-l', 'idle'])
    auto = os.path.join(d, '#f#')
    wait_for(lambda: read(auto) is not None, 30)
    check('auto-saved when idle', read(auto), 'idle' + LINES)
finally:
    for t in servers:
        t('kill-server')
    shutil.rmtree(work, ignore_errors=True)

finish()
