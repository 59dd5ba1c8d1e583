#!/usr/bin/python3
"""The installation directory and the Lisp library's directory are found at
start-up from where the executable is, not from where it was built: a copy
of the tree (build/tolva with its dump, etc/, lib-src/, lisp/) moved
elsewhere reads its own lisp/, also when it is run through a symbolic link
from another directory.

Usage: startup_paths_checks.py TOLVA
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
tc.setup(TOLVA)

EXPR = ('(prin1 (list lisp-directory installation-directory'
        ' (fboundp (quote split-window)) auto-save-hook))')


def run(exe):
    env = dict(os.environ, LC_ALL='C')
    env.pop('TOLVALOADPATH', None)
    p = subprocess.run([exe, '--batch', '--eval', EXPR], capture_output=True, env=env,
                       stdin=subprocess.DEVNULL, timeout=120)
    return p.returncode, p.stdout.decode(errors='replace'), p.stderr.decode(errors='replace')


# D/x holds a copy of the tree's layout; nothing in it points back here.
d = os.path.realpath(tc.fresh())
x = os.path.join(d, 'x')
os.makedirs(os.path.join(x, 'build'))
for sub in ('etc', 'lib-src', 'lisp'):
    shutil.copytree(os.path.join(TOP, sub), os.path.join(x, sub), symlinks=True)
exe = os.path.join(x, 'build', 'tolva')
shutil.copy2(TOLVA, exe)
if os.path.exists(TOLVA + '.pdmp'):
    shutil.copy2(TOLVA + '.pdmp', exe + '.pdmp')

moved = '("%s/x/lisp/" "%s/x/" t nil)' % (d, d)
rc, out, err = run(exe)
tc.check('moved copy: status', (rc, err), (0, ''))
tc.check('moved copy: its own lisp/', out, moved)

# Reached through a link in a directory without the tree: the link is
# followed to the copy.
bindir = os.path.join(d, 'bin')
os.mkdir(bindir)
link = os.path.join(bindir, 'tolva')
os.symlink(exe, link)
if os.path.exists(exe + '.pdmp'):
    os.symlink(exe + '.pdmp', link + '.pdmp')
rc, out, err = run(link)
tc.check('through a link: status', (rc, err), (0, ''))
tc.check('through a link: the copy\'s lisp/', out, moved)

tc.finish()
