#!/usr/bin/python3
"""One side of gui-typing: 2,000 characters sent with `xdotool type
--delay 1' into a focused window on a private Xvfb (no window manager),
timed from the stamp taken just before xdotool starts to the stamp the
side writes once it has all of them; the median of RUNS runs on one X
server.

Usage: drive.py RUNS tolva TOLVA TYPING_TL
       drive.py RUNS xterm

The Tolva side writes `float-time' from a post-command hook; the xterm
side runs `stty raw; head -c 2000 > D/x; date +%s.%N > D/stamp'.  Prints
the median seconds last.
"""
import os
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, 'bench'))
from gui_drive import print_median, read_stamp, stop, wait_for, window  # noqa: E402

TEXT = 'abcdefghij' * 200






def one_run(side, env):
    with tempfile.TemporaryDirectory() as d:
        env = dict(env, D=d)
        if side[0] == 'tolva':
            argv = [side[1], '-Q', '-l', side[2]]
            name = '^T$'
        else:
            shell = ('stty raw -echo; touch %s/state; head -c 2000 > %s/x; '
                     'date +%%s.%%N > %s/stamp' % (d, d, d))
            argv = ['/usr/bin/xterm', '-T', 'X', '-e', 'sh', '-c', shell]
            name = '^X$'
        program = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            wait_for(os.path.join(d, 'state'), program, 'it was ready')
            w = window(name, env)
            subprocess.run(['xdotool', 'windowfocus', '--sync', w], env=env, check=True)
            start = time.time()
            subprocess.run(['xdotool', 'type', '--delay', '1', TEXT], env=env, check=True)
            return read_stamp(os.path.join(d, 'stamp'), program, 'it had the text') - start
        finally:
            stop(program)


print_median(one_run)
