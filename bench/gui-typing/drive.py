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

TEXT = 'abcdefghij' * 200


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
            stamp = os.path.join(d, 'stamp')
            wait_for(stamp, program, 'it had the text')
            # The stamp may be read while it is being written: only a
            # whole one counts.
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
