"""A private X server for the GUI checks: Xvfb on a display it picks itself
(-displayfd), killed on leaving.  A check that cannot start one skips,
saying so."""
import contextlib
import os
import shutil
import subprocess
import sys
import time

# The status that CTest counts as a skip (SKIP_RETURN_CODE).
SKIP = 77


class Display(str):
    """A display name that also holds its server's process (PROCESS), for
    the checks that end the server themselves."""

    def __new__(cls, name, process):
        self = super().__new__(cls, name)
        self.process = process
        return self


@contextlib.contextmanager
def xvfb(width=1280, height=800, depth=24, extra=()):
    """Yield the name (":N", a Display) of a fresh Xvfb display of WIDTH x HEIGHT x
    DEPTH, started with the further arguments EXTRA; exit with SKIP when
    Xvfb cannot start."""
    if not shutil.which('Xvfb'):
        print('SKIP: Xvfb is not installed')
        sys.exit(SKIP)
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        ['Xvfb', '-displayfd', str(write_end), '-screen', '0',
         '%dx%dx%d' % (width, height, depth), '-nolisten', 'tcp', *extra],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b''
    with os.fdopen(read_end, 'rb') as f:
        while not number.endswith(b'\n'):
            chunk = f.read(1)
            if not chunk:
                break
            number += chunk
    try:
        if not number.strip():
            print('SKIP: Xvfb did not start')
            sys.exit(SKIP)
        yield Display(':' + number.decode().strip(), proc)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
