#!/usr/bin/python3
"""`move-point-visually' against fribidi: stepping right through a
left-to-right line visits the characters in the order fribidi shows them
(`fribidi --ltr --vtol'), then the line's end; stepping left through a
right-to-left line visits them in the reverse of `fribidi --rtl --vtol';
stepping the other way retraces the same positions.

Usage: move_visually_checks.py TOLVA
"""
import os
import random
import subprocess
import sys

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, oracle, run, setup  # noqa: E402
setup(TOLVA)

HEBREW = [chr(c) for c in range(0x5d0, 0x5eb)]
LATIN = list('abcdefghxyz')
DIGITS = list('0123456789')


def random_line(rng):
    """A line of words in both scripts, with numbers, starting and ending
    with a letter so that trailing white space plays no part."""
    words = []
    for _ in range(rng.randint(1, 6)):
        kind = rng.choice([HEBREW, LATIN, LATIN, DIGITS])
        words.append(''.join(rng.choice(kind) for _ in range(rng.randint(1, 5))))
    line = ' '.join(words)
    first = rng.choice(HEBREW + LATIN)
    last = rng.choice(HEBREW + LATIN)
    return first + line + last


def vtol(lines, option):
    """fribidi's visual-to-logical map of each line, read left to right."""
    p = subprocess.run(['fribidi', option, '--vtol', '--nopad', '--nobreak'],
                       input='\n'.join(lines) + '\n', capture_output=True, text=True,
                       check=True)
    # Each line comes out as the visual text, then the map.
    return [[int(n) for n in row.split()] for row in p.stdout.splitlines()[1::2]]


def lisp_string(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


WALK = '''
(defun walk (s paragraph start dir)
  (erase-buffer)
  (setq bidi-paragraph-direction paragraph)
  (insert s)
  (goto-char start)
  (let ((l (list (point))))
    (condition-case nil
        (dotimes (_ 200) (push (move-point-visually dir) l))
      ((beginning-of-buffer end-of-buffer) (nreverse l)))))
(set-buffer (get-buffer-create "t"))
(set-window-buffer nil (current-buffer))
'''

if oracle('fribidi'):
    rng = random.Random(99)
    lines = [random_line(rng) for _ in range(40)]
    ltr = vtol(lines, '--ltr')
    rtl = vtol(lines, '--rtl')
    forms = []
    expected = []

    def until_start(walk):
        """WALK up to where it reaches the start of the text, where a move
        back in the text stops."""
        return walk[:walk.index(1) + 1]

    for s, l, r in zip(lines, ltr, rtl):
        end = len(s) + 1
        # Left to right: from the character shown first, then the end.
        right = [1 + i for i in l] + [end]
        # Right to left: from the character shown rightmost.
        left = [1 + i for i in reversed(r)] + [end]
        forms += ["(walk %s 'left-to-right %d 1)" % (lisp_string(s), right[0]),
                  "(walk %s 'left-to-right %d -1)" % (lisp_string(s), end),
                  "(walk %s 'right-to-left %d -1)" % (lisp_string(s), left[0]),
                  "(walk %s 'right-to-left %d 1)" % (lisp_string(s), end)]
        expected += [right, until_start(list(reversed(right))),
                     left, until_start(list(reversed(left)))]
    status, out, err = run(WALK + '(dolist (v (list %s)) (prin1 v) (terpri))' % ' '.join(forms),
                           env_extra={'LC_ALL': 'C.UTF-8'})
    got = out.splitlines()
    for i, (form, want) in enumerate(zip(forms, expected)):
        g = got[i] if i < len(got) else err
        check(form, g, '(%s)' % ' '.join(map(str, want)))

finish()
