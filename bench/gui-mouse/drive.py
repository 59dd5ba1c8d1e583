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
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, 'bench'))
from gui_drive import print_median, read_stamp, stop, wait_for, window  # noqa: E402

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
            return read_stamp(os.path.join(d, 'stamp'), program, 'it saw the mark') - start
        finally:
            stop(program)


print_median(one_run)
