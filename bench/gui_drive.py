"""What the GUI input benchmarks' drivers share: waiting for a side's
files and window, reading its stamp whole, ending its process group, and
the median of runs on one private X server."""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                'test', 'support'))
from xvfb_display import xvfb  # noqa: E402


def wait_for(path, program, what):
    """Wait until PATH exists; leave, saying so, when PROGRAM ends first."""
    while not os.path.exists(path):
        if program.poll() is not None:
            sys.exit('%s ended with status %s before %s' % (program.args[0], program.returncode,
                                                              what))
        time.sleep(0.005)


def window(name, env):
    """The first visible window whose name matches NAME, once there is one."""
    while True:
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', name],
                               env=env, capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.01)


def read_stamp(path, program, what):
    """The seconds PROGRAM wrote to PATH once WHAT happened.  The stamp may
    be read while it is being written: only a whole one counts."""
    wait_for(path, program, what)
    while True:
        with open(path) as f:
            text = f.read()
        if re.match(r'\d+\.\d{6,}\s*$', text):
            return float(text)
        time.sleep(0.005)


def stop(program):
    """End PROGRAM's process group and reap PROGRAM."""
    try:
        os.killpg(program.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    program.wait()


def print_median(one_run):
    """Print the median of ONE_RUN (side, env) over the runs that argv asks
    for (RUNS SIDE...), on one private X server."""
    runs, side = int(sys.argv[1]), sys.argv[2:]
    if not shutil.which('xdotool'):
        sys.exit('xdotool is not installed')
    with xvfb(1280, 1024) as display:
        env = dict(os.environ, DISPLAY=display, GTK_IM_MODULE='gtk-im-context-simple',
                   NO_AT_BRIDGE='1')
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        times = [one_run(side, env) for _ in range(runs)]
    print('%.4f' % statistics.median(times))
