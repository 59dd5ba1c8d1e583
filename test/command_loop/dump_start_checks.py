#!/usr/bin/python3
"""Starting from the standard dump, and the dump-building run, judged from
outside.

The dump-building run always runs here, in a scratch copy of the build
directory (the executable, with the checkout's etc/ beside it), so that the
dump of the build itself is never rewritten under the other tests.  The
runs from the dump are checked only when the build writes one
(TOLVA_DUMP=1); the bare copy (TOLVA_BARE) is checked always.

Usage: dump_start_checks.py TOLVA
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
BUILD = os.path.dirname(TOLVA)
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BARE = os.environ.get('TOLVA_BARE') or os.path.join(BUILD, 'bare', 'tolva')
DUMP_ON = os.environ.get('TOLVA_DUMP') == '1'
LISP = os.path.join(TOP, 'lisp')
tc.setup(TOLVA)


def run(exe, args, env_extra=None, cwd=None):
    env = dict(os.environ, LC_ALL='C')
    env.pop('TOLVALOADPATH', None)
    env.update(env_extra or {})
    p = subprocess.run([exe] + args, capture_output=True, env=env, cwd=cwd,
                       stdin=subprocess.DEVNULL, timeout=120)
    return p.returncode, p.stdout.decode(errors='replace'), p.stderr.decode(errors='replace')


LIST_EXPR = '(prin1 (let ((r nil)) (dolist (x (list 1 2)) (push x r)) r))'
empty = tc.fresh()

# The dump-building run, in a scratch build directory.
scratch = tc.fresh()
os.mkdir(os.path.join(scratch, 'build'))
os.symlink(os.path.join(TOP, 'etc'), os.path.join(scratch, 'etc'))
exe = os.path.join(scratch, 'build', 'tolva')
shutil.copy2(TOLVA, exe)
rc, out, err = run('./tolva', ['-ttolva', 'pdump', '--batch'], cwd=os.path.dirname(exe))
lines = err.rstrip('\n').split('\n')
tc.check('dump run status', rc, 0)
tc.check('dump run report ends the output', lines[-1].startswith('Reloc counts: hot='), True)
tc.check('no overflow', [l for l in lines if 'Pure Lisp storage overflowed' in l], [])
dump = exe + '.pdmp'
header = open(dump, 'rb').read(48) if os.path.exists(dump) else b''
tc.check('dump written beside the executable', header[:16], b'DUMPEDWYXTOLVA\0\0')
rc, digits, _ = run(BARE,
                    ['--batch', '--eval', '(princ pdumper-fingerprint)'],
                    {'TOLVALOADPATH': LISP})
tc.check('dump carries the fingerprint', header[16:48].hex(), digits)
# Another mode than pdump is refused with a clear message.
rc, out, err = run('./tolva', ['-ttolva', 'pbootstrap', '--batch'], cwd=os.path.dirname(exe))
tc.check('pbootstrap refused', (rc, 'Dumping (mode pbootstrap) is not available' in err), (255, True))

# The bare copy loads the library from TOLVALOADPATH and from nowhere else.
rc, out, err = run(BARE, ['--batch', '--eval', LIST_EXPR], {'TOLVALOADPATH': LISP})
tc.check('bare copy with the library', (rc, out), (0, '(2 1)'))
rc, out, err = run(BARE, ['--batch', '--eval', LIST_EXPR], {'TOLVALOADPATH': empty})
tc.check('bare copy without the library',
         (rc != 0, 'Cannot open load file: No such file or directory, loadup.tl' in err),
         (True, True))
rc, out, err = run(BARE, ['--batch', '--eval', '(prin1 purify-flag)'], {'TOLVALOADPATH': LISP})
tc.check('bare copy purify-flag', out, 'nil')

if DUMP_ON:
    rc, out, err = run(TOLVA, ['--batch', '--eval',
                               '(prin1 (list (car (pdumper-stats)) purify-flag))'])
    tc.check('started from the dump', (rc, out), (0, '((dumped-with-pdumper . t) nil)'))
    rc, out, err = run(BARE, ['--batch', '--eval', '(prin1 (list (pdumper-stats) purify-flag))'],
                       {'TOLVALOADPATH': LISP})
    tc.check('bare copy not from a dump', (rc, out), (0, '(nil nil)'))
    # The library lives in the dump: no load path is needed.
    rc, out, err = run(TOLVA, ['--batch', '--eval', LIST_EXPR], {'TOLVALOADPATH': empty})
    tc.check('library in the dump', (rc, out), (0, '(2 1)'))
    rc, fp, err = run(TOLVA, ['--fingerprint'])
    rc2, fp2, _ = run(TOLVA, ['--batch', '--eval', '(princ pdumper-fingerprint)'])
    tc.check('fingerprint option', (rc, fp.strip(), len(fp.strip())), (0, fp2, 64))
    tc.check('fingerprint ends its line', fp.endswith('\n'), True)
    # The command state of the run that wrote a dump does not survive into
    # a run from it, and the new run's keyboard is a fresh one.
    kdir = tc.fresh()
    rc, out, err = run(TOLVA, ['--batch', '--eval',
                               '(progn (setq this-command (quote x) last-command-event 5'
                               ' unread-command-events (list 1) num-input-keys 7'
                               ' last-command (quote y)) (dump-tolva-portable "k.pdmp"))'],
                       cwd=kdir)
    tc.check('keyboard dump written', rc, 0)
    rc, out, err = run(TOLVA, ['--dump-file', 'k.pdmp', '--batch', '--eval',
                               '(prin1 (list this-command last-command-event'
                               ' unread-command-events num-input-keys last-command'
                               ' (eq (cdr local-function-key-map) function-key-map)))'],
                       cwd=kdir)
    tc.check('command state reset after a dump load', (rc, out), (0, '(nil nil nil 0 nil t)'))

tc.finish()
