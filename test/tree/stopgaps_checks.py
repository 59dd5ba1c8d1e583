#!/usr/bin/env python3
"""tools/check_stopgaps.py on small trees of its own: a Lisp variable that a
stand-in file registers must have its quoted line in stopgaps.txt.

Usage: stopgaps_checks.py TOLVA (the executable is not used)."""
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(TOP, 'tools', 'check_stopgaps.py')

HEADER = '# name  file  replaced by\n'
STANDIN = '''void
syms_of_frob_stopgap (void)
{
  DEFVAR_LISP ("frob-width", Vfrob_width,
               doc: /* Width.  */);
  DEFVAR_BOOL ("frob-p", frob_p,
               doc: /* Whether.  */);
}
'''


def run(lines, standin=STANDIN):
    """The tool's status and output on a tree whose registry has LINES."""
    with tempfile.TemporaryDirectory() as top:
        src = os.path.join(top, 'src')
        os.makedirs(os.path.join(src, 'buffers'))
        # The tool reads the subsystem folders from the README's layers.
        shutil.copy(os.path.join(TOP, 'README.md'), top)
        with open(os.path.join(src, 'stopgaps.txt'), 'w') as f:
            f.write(HEADER + ''.join(line + '\n' for line in lines))
        with open(os.path.join(src, 'buffers', 'frob_stopgap.cpp'), 'w') as f:
            f.write(standin)
        library = os.path.join(top, 'empty.a')
        subprocess.run(['ar', 'rc', library], check=True)
        r = subprocess.run([sys.executable, TOOL, src, library], capture_output=True, text=True)
        return r.returncode, r.stdout


def main():
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append(f'{what}: got {got!r}, want {want!r}')

    both = ['"frob-width"  buffers/frob_stopgap.cpp  frames_windows',
            '"frob-p"      buffers/frob_stopgap.cpp  frames_windows']
    check('both variables listed', run(both), (0, ''))
    check('one variable missing', run(both[:1]),
          (1, 'buffers/frob_stopgap.cpp: "frob-p" is not listed in src/stopgaps.txt\n'))
    # A line naming another file does not cover the variable.
    status, out = run([both[0], '"frob-p"  buffers/other_stopgap.cpp  frames_windows'])
    check('listed for another file',
          (status, 'buffers/frob_stopgap.cpp: "frob-p" is not listed in src/stopgaps.txt'
           in out.splitlines()), (1, True))
    check('nothing listed', run([])[0], 1)

    for f in failures:
        print('FAIL:', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
