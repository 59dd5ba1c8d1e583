#!/usr/bin/python3
"""One side of the long-line benchmark: in an 80x24 tmux pane showing a
file that is one ASCII line of SIZE bytes, the processor time the program
spends from the key that moves to the end of the line until the pane shows
the line's last word, and back to its start, ROUNDS times (5 unless given).
Processor time rather than the wall clock: polling the pane costs tens of
milliseconds a look, more than the work itself on a short line.

Usage: drive.py tolva TOLVA FILE SIZE [ROUNDS]
       drive.py vim VIM FILE SIZE [ROUNDS]

FILE is made first when it is missing (seeded, so always the same): words
of 2-9 letters with single spaces, the first "BEGIN" and the last "END".
Prints the line's first word, the program's peak memory ("peak_kib N")
and, last, the seconds measured.
"""
import os
import random
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, 'test', 'support'))
from tolva_checks import tmux_server  # noqa: E402
from tolva_screen import Pane, cpu_seconds, peak_kib  # noqa: E402

# The keys that move to the line's end and start.
KEYS = {'tolva': ('C-e', 'C-a'), 'vim': ('$', '0')}


def make_file(path, size):
    """Write the input once; a partial file never takes its name."""
    rng = random.Random(119)
    words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz')
                     for _ in range(rng.randint(2, 9))) for _ in range(4096)]
    parts, n = ['BEGIN'], 5
    while n < size - 4:
        w = ' ' + rng.choice(words)
        parts.append(w)
        n += len(w)
    text = ''.join(parts)[:size - 4] + ' END'
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, 'w') as f:
        f.write(text + '\n')
    os.replace(tmp, path)


def main():
    side, program, path, size = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3]), \
        int(sys.argv[4])
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    if os.sep in program:
        program = os.path.abspath(program)
    if not os.path.exists(path):
        make_file(path, size)
    d = tempfile.mkdtemp()
    if side == 'tolva':
        argv = [program, '-nw', '-Q', path]
    else:
        argv = [program, '-u', 'NONE', '-i', 'NONE', '-n', path]
    to_end, to_start = KEYS[side]

    # A menu bar may take the top row.
    def at_start(rows):
        return any(r.startswith('BEGIN ') for r in rows[:2])

    def at_end(rows):
        # The line's last word ends a row of text, and its first is gone.
        return not at_start(rows) and any(r.rstrip().endswith(' END') for r in rows[:-2])

    seconds = 0.0
    with tmux_server('long-line-%s' % side) as tmux:
        pane = Pane(tmux, 'b', argv, cwd=d)
        rows = pane.wait_rows(at_start, limit=120)
        if not at_start(rows):
            sys.exit('%s: the file never showed:\n%s' % (side, '\n'.join(rows)))
        pane.wait_raw()
        pid = pane.program_pid(program)
        for _ in range(rounds):
            for key, shown in ((to_end, at_end), (to_start, at_start)):
                start = cpu_seconds(pid)
                pane.keys([key], pause=0)
                rows = pane.wait_rows(shown, limit=120)
                # Output the program is still writing is part of the move.
                rows = pane.rows(quiet=0.1)
                seconds += cpu_seconds(pid) - start
                if not shown(rows):
                    sys.exit('%s: %s never took effect:\n%s' % (side, key, '\n'.join(rows)))
        peak = peak_kib(pid)
    os.rmdir(d)
    print('BEGIN')
    print('peak_kib %d' % peak)
    print('%.4f' % seconds)


main()
