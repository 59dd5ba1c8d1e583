#!/usr/bin/python3
"""The interactive editor driven from outside, in a private tmux server:
a file named on the command line is visited, keys edit it, C-x C-s writes
it, C-x C-c offers to save what is left and exits with the terminal's
modes as they were.

Usage: editor_session_checks.py TOLVA
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOLVA = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, setup  # noqa: E402
setup(TOLVA)

if not shutil.which('tmux'):
    print('tmux is missing: skipped')
    sys.exit(0)

socket = 'tolva-editor-%d' % os.getpid()
work = tempfile.mkdtemp()
lines = ''.join('line %03d\n' % i for i in range(1, 101))


def tmux(*args):
    return subprocess.run(['tmux', '-L', socket, '-f', '/dev/null'] + list(args),
                          capture_output=True, timeout=60)


def wait_for(path, seconds=20):
    for _ in range(int(seconds * 20)):
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return True
        time.sleep(0.05)
    return False


def wait_raw(name, seconds=30):
    """Wait until the editor has put pane NAME's terminal in raw mode: keys
    sent before that would meet the line discipline (DEL erasing, C-c
    interrupting) instead of the editor."""
    tty = tmux('display', '-p', '-t', name, '#{pane_tty}').stdout.decode().strip()
    for _ in range(int(seconds * 20)):
        modes = subprocess.run(['stty', '-F', tty, '-a'], capture_output=True).stdout
        if b'-icanon' in modes.split():
            return
        time.sleep(0.05)


def session(name, keys, args=''):
    """Run the editor on a fresh D/f in an 80x24 pane, send KEYS (each a
    list of send-keys arguments) one at a time, and return D: its status,
    the file and the modes before and after."""
    d = os.path.join(work, name)
    os.mkdir(d)
    with open(os.path.join(d, 'f'), 'w') as f:
        f.write(lines)
    cmd = ("env TERM=tmux-256color LC_ALL=C.UTF-8 sh -c 'cd %s; stty -g > before; %s %s f;"
           " echo $? > status; stty -g > after; sleep 30'" % (d, TOLVA, args))
    tmux('new-session', '-d', '-s', name, '-x', '80', '-y', '24', cmd)
    wait_raw(name)
    for k in keys:
        tmux('send-keys', '-t', name, *k)
        time.sleep(0.15)
    wait_for(os.path.join(d, 'after'))
    return d


def read(d, name):
    try:
        with open(os.path.join(d, name)) as f:
            return f.read()
    except OSError:
        return None


try:
    # Editing, saving, exiting.
    d = session('edit', [['C-n'], ['C-n'], ['C-e'], ['-l', ' edited'], ['Enter'],
                         ['-l', 'new line'], ['BSpace'], ['BSpace'], ['C-x', 'C-s'],
                         ['C-x', 'C-c']])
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
finally:
    tmux('kill-server')
    shutil.rmtree(work, ignore_errors=True)

finish()
