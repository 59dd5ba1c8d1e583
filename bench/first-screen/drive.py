#!/usr/bin/python3
"""One side of the first-screen benchmarks: the time from `tmux
new-session' (on a server already running, sent by a client in control
mode, so that no tmux client starts inside the clock) until an 80x24 pane running PROGRAM FILE shows the file's
first line and the program's last row (Tolva's mode line naming the file,
vim's and neovim's file message), summed over ROUNDS starts one after
the other (1 unless given), each program gone before the next starts.

Usage: drive.py tolva|vim|nvim PROGRAM FILE LINES [ROUNDS]

FILE is made first when it is missing (seeded, so always the same): LINES
lines of 10-98 letters.  Prints the first line, the program's peak memory
("peak_kib N") and, last, the seconds measured.
"""
import os
import random
import shlex
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, 'test', 'support'))
from tolva_screen import PANE_ENV, peak_kib, program_pid  # noqa: E402

def make_file(path, lines):
    """Write the input once; a partial file never takes its name."""
    rng = random.Random(102)
    letters = ''.join(rng.choice('abcdefghijklmnopqrstuvwxyz ') for _ in range(1 << 16))
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, 'w') as f:
        chunk = []
        for i in range(lines):
            n = rng.randint(10, 98)
            at = rng.randrange(len(letters) - n)
            # A letter at each end: no line looks blank or trailing-spaced.
            chunk.append('x' + letters[at:at + n - 2] + 'y\n')
            if len(chunk) == 10000:
                f.write(''.join(chunk))
                chunk = []
        f.write(''.join(chunk))
    os.replace(tmp, path)


class Control:
    """A tmux client in control mode on a private server: commands go in
    on one pipe and their output comes back without a process per
    command."""

    def __init__(self, socket):
        self.socket = socket
        self.proc = subprocess.Popen(
            ['tmux', '-L', socket, '-f', '/dev/null', '-C', 'new-session', '-s', 'idle',
             'sleep 600'], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.reply()

    def reply(self):
        """The lines of the next command's reply (notifications skipped)."""
        lines, inside = [], False
        while True:
            line = self.proc.stdout.readline()
            if not line:
                sys.exit('tmux control client ended')
            line = line.decode(errors='replace').rstrip('\n')
            if line.startswith('%begin'):
                inside, lines = True, []
            elif inside and (line.startswith('%end') or line.startswith('%error')):
                return lines
            elif inside:
                lines.append(line)

    def __call__(self, *args):
        self.proc.stdin.write((' '.join(shlex.quote(a) for a in args) + '\n').encode())
        self.proc.stdin.flush()
        return self.reply()

    def close(self):
        subprocess.run(['tmux', '-L', self.socket, '-f', '/dev/null', 'kill-server'],
                       capture_output=True)
        self.proc.wait()


def main():

    side, program, path, lines = sys.argv[1:5]
    path, lines = os.path.abspath(path), int(lines)
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    # The pane runs in a directory of its own.
    if os.sep in program:
        program = os.path.abspath(program)
    if not os.path.exists(path):
        make_file(path, lines)
    with open(path) as f:
        first = f.readline().rstrip('\n')
    shown_first = first[:79]
    d = tempfile.mkdtemp()
    name = os.path.basename(path)
    if side == 'tolva':
        argv = [program, '-nw', '-Q', path]
    else:
        argv = [program, '-u', 'NONE', '-i', 'NONE', '-n', path]

    def last_row(rows):
        if side == 'vim':
            # The file message, which counts the lines.
            return any('%d lines' % lines in r for r in rows[-2:])
        # Tolva's mode line and neovim's status line name the file.
        return any(name in r for r in rows[-3:])

    def shown(rows):
        return any(r.startswith(shown_first) for r in rows[:3]) and last_row(rows)

    tmux = Control('first-screen-%s-%d' % (side, os.getpid()))
    try:
        command = 'env %s %s' % (' '.join('%s=%s' % kv for kv in PANE_ENV.items()),
                                 ' '.join(shlex.quote(a) for a in argv))
        seconds, peak = 0.0, 0
        for i in range(rounds):
            session = 'b%d' % i
            start = time.perf_counter()
            tmux('new-session', '-d', '-s', session, '-x', '80', '-y', '24', '-c', d, command)
            end = start + 120
            while True:
                rows = tmux('capture-pane', '-p', '-t', '=%s:0.0' % session)
                if shown(rows) or time.perf_counter() > end:
                    break
                time.sleep(0.001)
            seconds += time.perf_counter() - start
            if not shown(rows):
                break
            pane_pid = int(tmux('display', '-p', '-t', '=%s:0.0' % session, '#{pane_pid}')[0])
            pid = program_pid(pane_pid, program)
            peak = max(peak, peak_kib(pid) if pid else 0)
            # The next start runs alone: this program exits first.
            tmux('kill-session', '-t', '=' + session)
            gone = time.perf_counter() + 10
            while os.path.exists('/proc/%d' % pane_pid) and time.perf_counter() < gone:
                time.sleep(0.001)
    finally:
        tmux.close()
    os.rmdir(d)
    if not shown(rows):
        sys.exit('%s: the first screen never came:\n%s' % (side, '\n'.join(rows)))
    print(first)
    print('peak_kib %d' % peak)
    print('%.4f' % seconds)


main()
