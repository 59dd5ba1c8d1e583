#!/usr/bin/python3
"""Interactive start-up on a text terminal, judged from outside: the
complaints about a missing terminal, and a terminal that claims an
absurd size, which must be refused before anything is allocated for it.

Usage: tty_startup_checks.py TOLVA
"""
import fcntl
import os
import pty
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, oracle, setup, tmux_server  # noqa: E402
setup(TOLVA)


def on_pty(args, env, size=None):
    """(output bytes, exit status, peak resident KiB) of ARGS run as the
    session leader of a new pseudo-terminal of SIZE (rows, columns)."""
    master, slave = pty.openpty()
    if size:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', size[0], size[1], 0, 0))

    def become_leader():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    p = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, env=env,
                         preexec_fn=become_leader)
    os.close(slave)
    out = b''
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        out += data
    os.close(master)
    _, status, usage = os.wait4(p.pid, 0)
    return out, os.waitstatus_to_exitcode(status), usage.ru_maxrss


# Standard input must be a terminal.
p = subprocess.run([TOLVA, '-nw'], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
check('not a tty: message', p.stderr, b'tolva: standard input is not a tty\n')
check('not a tty: status', p.returncode, 1)

# Without TERM: the message names DISPLAY too unless -nw was given.
no_term = {k: v for k, v in os.environ.items() if k != 'TERM'}
out, status, _ = on_pty([TOLVA, '-nw'], no_term)
check('-nw without TERM', out, b"Please set the environment variable TERM; see 'tset'.\r\n")
check('-nw without TERM: status', status, 1)
out, status, _ = on_pty([TOLVA], no_term)
check('without TERM', out,
      b"Please set the environment variable DISPLAY or TERM; see 'tset'.\r\n")
check('without TERM: status', status, 1)

# A terminal of 65535 x 65535 cells is refused before its glyphs exist.
out, status, peak = on_pty([TOLVA, '-nw'], dict(os.environ, TERM='xterm'), (65535, 65535))
check('huge screen: message', b'tolva: screen size 65535x65535 too big' in out, True)
check('huge screen: status', status, 1)
check('huge screen: peak below 100 MB', peak < 100 * 1024, True)

# Raw output on a live terminal: the bytes reach the screen (a title) and
# the termscript, exactly.  No redisplay is needed for this.
if oracle('tmux'):
    work = tempfile.mkdtemp()
    with open(os.path.join(work, 'k.tl'), 'w') as f:
        f.write('(let ((m (make-keymap)))\n'
                '  (define-key m "\\C-y" (lambda () (interactive) '
                '(send-string-to-terminal "\\e]2;T\\a")))\n'
                '  (use-global-map m))\n'
                '(open-termscript "%s")\n' % os.path.join(work, 'ts'))
    ts = os.path.join(work, 'ts')
    try:
        with tmux_server('tolva-tty-startup') as tmux:
            tmux('new-session', '-d', '-x', '80', '-y', '24',
                 'env TERM=tmux-256color LC_ALL=C.UTF-8 %s -nw -l %s; sleep 60'
                 % (TOLVA, os.path.join(work, 'k.tl')))
            for _ in range(100):
                if os.path.exists(ts):
                    break
                time.sleep(0.1)
            time.sleep(0.5)
            before = os.path.getsize(ts) if os.path.exists(ts) else -1
            tmux('send-keys', 'C-y')
            time.sleep(0.5)
            grown = open(ts, 'rb').read()[before:] if before >= 0 else b''
            check('termscript growth of the raw string', grown, b'\x1b]2;T\x07')
            check('pane title', tmux('display', '-p', '#{pane_title}').stdout, b'T\n')
    finally:
        shutil.rmtree(work, ignore_errors=True)

finish()
