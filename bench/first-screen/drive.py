#!/usr/bin/python3
"""One side of the first-screen benchmark: the time from `tmux
new-session' until an 80x24 pane shows the first line of a 100 MB file
and the program's last row (Tolva's mode line, vim's file message).

Usage: drive.py tolva TOLVA FILE
       drive.py vim VIM FILE

FILE is made first when it is missing (seeded, so always the same):
1.7 million lines of 10-98 letters.  Prints the first line and, last, the
seconds measured.
"""
import os
import random
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, 'test', 'support'))
from tolva_checks import lisp_str, tmux_server  # noqa: E402
from tolva_screen import Pane  # noqa: E402

LINES = 1700000


def make_file(path):
    """Write the input once; a partial file never takes its name."""
    rng = random.Random(102)
    letters = ''.join(rng.choice('abcdefghijklmnopqrstuvwxyz ') for _ in range(1 << 16))
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, 'w') as f:
        chunk = []
        for i in range(LINES):
            n = rng.randint(10, 98)
            at = rng.randrange(len(letters) - n)
            # A letter at each end: no line looks blank or trailing-spaced.
            chunk.append('x' + letters[at:at + n - 2] + 'y\n')
            if len(chunk) == 10000:
                f.write(''.join(chunk))
                chunk = []
        f.write(''.join(chunk))
    os.replace(tmp, path)


def main():
    side, program, path = sys.argv[1:4]
    path = os.path.abspath(path)
    # The pane runs in a directory of its own.
    if os.sep in program:
        program = os.path.abspath(program)
    if not os.path.exists(path):
        make_file(path)
    with open(path) as f:
        first = f.readline().rstrip('\n')
    shown_first = first[:79]
    d = tempfile.mkdtemp()
    if side == 'tolva':
        script = os.path.join(d, 'v.tl')
        with open(script, 'w') as f:
            f.write('(insert-file-contents %s)\n' % lisp_str(path))
        argv = [program, '-nw', '-l', script]

        def last_row(rows):
            # The mode line names the buffer.
            return any('*scratch*' in r for r in rows[-3:])
    else:
        argv = [program, '-u', 'NONE', '-i', 'NONE', '-n', path]

        def last_row(rows):
            # The file message: its name, lines and bytes.
            return any('%d lines' % LINES in r for r in rows[-2:])

    with tmux_server('first-screen-%s' % side) as tmux:
        start = time.perf_counter()
        pane = Pane(tmux, 'b', argv, cwd=d)
        rows = pane.wait_rows(lambda rows: any(r.startswith(shown_first) for r in rows[:3])
                              and last_row(rows), limit=120)
        seconds = time.perf_counter() - start
    for name in os.listdir(d):
        os.unlink(os.path.join(d, name))
    os.rmdir(d)
    if not (any(r.startswith(shown_first) for r in rows[:3]) and last_row(rows)):
        sys.exit('%s: the first screen never came:\n%s' % (side, '\n'.join(rows)))
    print(first)
    print('%.4f' % seconds)


main()
