#!/usr/bin/python3
"""One side of gui-first-frame: the time from exec of PROGRAM until its
first window is mapped on a private Xvfb with no window manager, as
`xdotool search --onlyvisible --name NAME' sees it (asked again and
again); the median of RUNS starts on the one X server.

Usage: drive.py RUNS NAME PROGRAM [ARG...]

NAME is a regular expression for the window's name.  The X server is
started (and ready) before any clock starts; the program is killed once
its window shows, and the next start waits until its window is gone.
Prints the program's largest peak memory ("peak_kib N") and, last, the
median seconds.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, 'test', 'support'))
from xvfb_display import xvfb  # noqa: E402


def peak_kib(pid):
    """The VmHWM of process PID, or 0 once it is gone."""
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('VmHWM:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def visible(name, env):
    """Whether a window named NAME is mapped now."""
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', name],
                           env=env, capture_output=True)
    return bool(found.stdout.strip())


def first_window(argv, name, env):
    """Start ARGV; return (seconds until its window named NAME is mapped,
    its peak KiB), having killed it."""
    start = time.perf_counter()
    program = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        # xdotool's own --sync looks only twice a second; asking again at
        # once gives the time to a few milliseconds.  A program that dies
        # first fails the run at once.
        found = False
        while not found and program.poll() is None:
            found = visible(name, env)
        seconds = time.perf_counter() - start
        peak = peak_kib(program.pid)
    finally:
        # The whole group: xterm's shell too.
        try:
            os.killpg(program.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        program.wait()
    if not found:
        sys.exit('%s: ended with status %s before a window named %s was mapped'
                 % (argv[0], program.returncode, name))
    # The server drops a dead client's windows when it sees the
    # connection close; the next start must not find this one.
    while visible(name, env):
        time.sleep(0.01)
    return seconds, peak


def main():
    runs, name, argv = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    if not shutil.which('xdotool'):
        sys.exit('xdotool is not installed')
    with xvfb() as display:
        env = dict(os.environ, DISPLAY=display)
        # No session bus nor accessibility bus to reach: each side starts
        # as it would on a bare X server.
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        env['NO_AT_BRIDGE'] = '1'
        results = [first_window(argv, name, env) for _ in range(runs)]
    print('peak_kib %d' % max(peak for _, peak in results))
    print('%.4f' % statistics.median(seconds for seconds, _ in results))


main()
