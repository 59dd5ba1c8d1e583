#!/usr/bin/python3
"""./run-tolva with a current build starts the editor at once: it prints
only what the editor prints and runs no package check, CMake or ninja.

Usage: run_tolva_checks.py TOLVA
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import SKIP, check, finish, setup  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
setup(TOLVA)
top = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
# Only the ordinary build is the one run-tolva starts.
if TOLVA != os.path.join(top, 'build', 'tolva'):
    print('not the build run-tolva uses: skipped')
    sys.exit(SKIP)
if not shutil.which('strace'):
    print('strace is missing: skipped')
    sys.exit(SKIP)

with tempfile.TemporaryDirectory() as d:
    trace = os.path.join(d, 'trace')
    p = subprocess.run(['strace', '-f', '-qq', '-e', 'trace=execve', '-o', trace,
                        os.path.join(top, 'run-tolva'), '--version'],
                       capture_output=True, cwd=top)
    direct = subprocess.run([TOLVA, '--version'], capture_output=True)
    check('status', p.returncode, 0)
    check('the editor\'s output and nothing else', (p.stdout, p.stderr),
          (direct.stdout, direct.stderr))
    with open(trace) as f:
        programs = set(os.path.basename(m) for m in
                       re.findall(r'execve\("([^"]*)"', f.read()))
    check('no set-up programs ran',
          sorted(programs & {'dpkg-query', 'dpkg', 'apt-get', 'cmake', 'ninja'}), [])

finish()
