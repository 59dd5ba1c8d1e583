#!/usr/bin/python3
"""One side of gui-mouse: 5,000 `xdotool mousemove' steps back and forth
across a 100x50 frame of text, row after row, ending at a marked cell,
timed from the stamp taken just before xdotool starts to the stamp the
side writes once it sees the pointer at that cell; the median of RUNS runs
on one private Xvfb (no window manager).

Usage: drive.py RUNS tolva TOLVA MOUSE_TL
       drive.py RUNS xterm MOUSE_READER

The Tolva side reads motion events with `track-mouse' on; the xterm side
runs MOUSE_READER, which turns on all-motion reports and reads them raw.
Prints the median seconds last.
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, 'test', 'support'))
from xvfb_display import xvfb  # noqa: E402

COLS, ROWS, STEPS = 100, 50, 5000
MARK = (50, 25)


def cells():
    """The cells the pointer visits: across each row and back, the mark
    left out, then the mark."""
    out = []
    i = 0
    while len(out) < STEPS - 1:
        row = (i // COLS) % ROWS
        col = i % COLS if (i // COLS) % 2 == 0 else COLS - 1 - i % COLS
        if (col, row) != MARK:
            out.append((col, row))
        i += 1
    return out + [MARK]


def wait_for(path, program, what):
    while not os.path.exists(path):
        if program.poll() is not None:
            sys.exit('%s ended with status %s before %s' % (program.args[0], program.returncode,
                                                              what))
        time.sleep(0.005)


def window(name, env):
    while True:
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', name],
                               env=env, capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.01)


def geometry(w, env):
    text = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', w], env=env,
                          capture_output=True, text=True).stdout
    return int(re.search(r'WIDTH=(\d+)', text).group(1)), int(re.search(r'HEIGHT=(\d+)', text).group(1))


def one_run(side, env):
    with tempfile.TemporaryDirectory() as d:
        env = dict(env, D=d, COL=str(MARK[0]), ROW=str(MARK[1]))
        if side[0] == 'tolva':
            argv = [side[1], '-Q', '-l', side[2]]
            name, border = '^T$', 0
        else:
            argv = ['/usr/bin/xterm', '-T', 'X', '-geometry', '%dx%d+0+0' % (COLS, ROWS), '-e',
                    side[1], str(MARK[0]), str(MARK[1]), d + '/state', d + '/stamp']
            name, border = '^X$', 2    # xterm's inner border
        program = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            wait_for(os.path.join(d, 'state'), program, 'it was ready')
            w = window(name, env)
            width, height = geometry(w, env)
            cw, ch = (width - 2 * border) // COLS, (height - 2 * border) // ROWS
            args = ['xdotool']
            for col, row in cells():
                args += ['mousemove', '--window', w, str(border + col * cw + cw // 2),
                         str(border + row * ch + ch // 2)]
            start = time.time()
            subprocess.run(args, env=env, check=True)
            stamp = os.path.join(d, 'stamp')
            wait_for(stamp, program, 'it saw the mark')
            while True:
                with open(stamp) as f:
                    text = f.read()
                if re.match(r'\d+\.\d{6,}\s*$', text):
                    break
                time.sleep(0.005)
            return float(text) - start
        finally:
            try:
                os.killpg(program.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            program.wait()


def main():
    runs, side = int(sys.argv[1]), sys.argv[2:]
    if not shutil.which('xdotool'):
        sys.exit('xdotool is not installed')
    with xvfb(1280, 1024) as display:
        env = dict(os.environ, DISPLAY=display, GTK_IM_MODULE='gtk-im-context-simple',
                   NO_AT_BRIDGE='1')
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        times = [one_run(side, env) for _ in range(runs)]
    print('%.4f' % statistics.median(times))


main()
