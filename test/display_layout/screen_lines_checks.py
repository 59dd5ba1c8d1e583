#!/usr/bin/python3
"""Screen lines on a text-terminal frame, laid out by the display: the
visibility of positions, the end of a window, recentering, moving to a
window line and `vertical-motion', judged against a model of lines folded
at 79 columns (the 80th keeps the continuation mark).  Batch mode counts
the same lines over the text and must agree with the model too.

Usage: screen_lines_checks.py TOLVA
"""
import os
import random
import shutil
import sys
import tempfile

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, oracle, run, setup, tmux_server, wait_for  # noqa: E402
setup(TOLVA)

WIDTH = 79
# Text lines of these lengths, joined by newlines; the last has none.
LENGTHS = [0, 5, 79, 80, 200, 158, 1, 0, 3]
TEXT = '\n'.join(chr(ord('a') + i % 26) * n for i, n in enumerate(LENGTHS))
ZV = len(TEXT) + 1


def screen_lines():
    """(start, characters) of every screen line, positions from 1."""
    lines, pos = [], 1
    for n in LENGTHS:
        chunks = [WIDTH] * (n // WIDTH) + ([n % WIDTH] if n % WIDTH or n == 0 else [])
        for c in chunks:
            lines.append((pos, c))
            pos += c
        pos += 1
    return lines


LINES = screen_lines()
# Positions to start from: each screen line's start and a point inside it.
STARTS = sorted({p for s, c in LINES for p in (s, s + c // 2)})
MOVES = [-3, -1, 0, 1, 2, 4]


def expected_motion(p, n, cols=None):
    """(point count) after (vertical-motion N) from P, as a Lisp list;
    COLS for (vertical-motion (COLS . N))."""
    i = max(k for k, (s, _) in enumerate(LINES) if s <= p)
    t = min(max(i + n, 0), len(LINES) - 1)
    s, c = LINES[t]
    if cols is not None:
        point = s + min(cols, c)
    elif i + n > len(LINES) - 1:
        point = ZV                      # past the last line: the end of the text
    else:
        point = s
    return '(%d %d)' % (point, t - i)


motion_lisp = '''
(let (out)
  (dolist (p '(%s))
    (dolist (n '(%s))
      (goto-char p)
      (let ((count (vertical-motion n)))
        (push (list (point) count) out)))
    (goto-char p)
    (let ((count (vertical-motion (cons 5 1))))
      (push (list (point) count) out)))
  (nreverse out))''' % (' '.join(map(str, STARTS)), ' '.join(map(str, MOVES)))


def expected_motions(cols):
    return '(%s)' % ' '.join([e for p in STARTS for e in [expected_motion(p, n) for n in MOVES]
                              + [expected_motion(p, 1, cols)]])


buffer_lisp = ('(set-buffer (get-buffer-create "t")) (set-window-buffer nil (current-buffer))'
               ' (erase-buffer) (insert %s)\n' % ('"' + TEXT.replace('\n', '\\n') + '"'))

# Batch mode counts the screen lines over the text, and no columns.
status, out, err = run('%s (prin1 %s)' % (buffer_lisp, motion_lisp))
check('batch vertical-motion', out, expected_motions(None))


# Lines of letters, spaces and control characters (shown as ^X), and the
# same with TABs: the widest line, the screen lines at 79 columns, and
# truncated lines, against the caret form folded at 79.
rng = random.Random(7)
CONTROLS = [chr(c) for c in list(range(1, 9)) + list(range(11, 13)) + list(range(14, 32)) + [127]]


def random_text(tabs):
    plain = 'abcdefgh  ' + ('\t' if tabs else '')
    return '\n'.join(''.join(rng.choice(CONTROLS) if rng.random() < 0.05 else rng.choice(plain)
                              for _ in range(rng.randint(0, 250)))
                      for _ in range(300))


def caret_form(line):
    """LINE as a terminal shows it, TABs to the next multiple of 8."""
    out = ''
    for c in line:
        if c == '\t':
            out += ' ' * (8 - len(out) % 8)
        elif c in CONTROLS:
            out += '^' + ('?' if c == '\x7f' else chr(ord(c) + 64))
        else:
            out += c
    return out


def screen_line_count(text):
    return sum(max(1, -(-len(caret_form(line)) // WIDTH)) for line in text.split('\n'))


def size_to(text, p):
    """(WIDTH . HEIGHT) of TEXT from its start to position P, which is
    neither at a line's end nor at a screen line's start."""
    before, rows = 0, 0
    lines = text[:p - 1].split('\n')
    for line in lines[:-1]:
        n = len(caret_form(line))
        before = max(before, min(n, WIDTH))
        rows += max(1, -(-n // WIDTH))
    prefix = len(caret_form(lines[-1]))
    row, x = divmod(prefix, WIDTH)
    return '(%d . %d)' % (max(before, WIDTH if row else 0, x), rows + row + 1)


def sizes(text, ends=()):
    """The printed results for TEXT, one a line: the widest line, the
    screen lines, the size up to each of ENDS, the size when truncated."""
    with tempfile.NamedTemporaryFile('w', suffix='.txt', delete=False) as f:
        f.write(text)
        path = f.name
    try:
        return run('(set-buffer (get-buffer-create "t")) (set-window-buffer nil (current-buffer))'
                   ' (let ((coding-system-for-read (quote utf-8-unix)))'
                   ' (insert-file-contents "%s"))'
                   ' (dolist (v (list (car (window-text-pixel-size nil nil nil t))'
                   ' (cdr (window-text-pixel-size)) %s'
                   ' (progn (setq truncate-lines t) (window-text-pixel-size))))'
                   ' (prin1 v) (terpri))'
                   % (path, ' '.join('(window-text-pixel-size nil 1 %d)' % e for e in ends)))[1]
    finally:
        os.unlink(path)


for tabs in (False, True):
    text = random_text(tabs)
    widest = max(len(caret_form(line)) for line in text.split('\n'))
    ends = []
    if not tabs:
        while len(ends) < 40:
            e = rng.randint(2, len(text))
            line = text[:e - 1].split('\n')[-1]
            if text[e - 1] != '\n' and len(caret_form(line)) % WIDTH:
                ends.append(e)
    got = sizes(text, ends).splitlines()
    truncated = '(%d . %d)' % (min(widest, WIDTH), text.count('\n') + 1)
    # Where a TAB meets the line's end the terminal's rules differ from
    # fold's, so continuation lines are compared without TABs only.
    if tabs:
        check('widest line with TABs', [got[0], got[-1]], [str(widest), truncated])
    else:
        check('sizes', got, [str(widest), str(screen_line_count(text))]
              + [size_to(text, e) for e in ends] + [truncated])


WINDOW_LISP = r'''
(set-buffer (get-buffer-create "t"))
(set-window-buffer nil (current-buffer))
(dotimes (i 200) (insert (format "line %03d\n" i)))
(set-window-start nil 1)
(goto-char 1)
(let* ((h (window-body-height))
       (line (lambda (n) (1+ (* 9 n)))))
  (setq window-lines-result
        (list (pos-visible-in-window-p (funcall line (1- h)))
              (pos-visible-in-window-p (funcall line h))
              (pos-visible-in-window-p (funcall line 5) nil t)
              (= (window-end nil t) (funcall line h))
              (progn (goto-char (funcall line 100)) (recenter 0)
                     (= (window-start) (funcall line 100)))
              (progn (recenter -1) (= (window-start) (funcall line (- 101 h))))
              (progn (move-to-window-line 3) (= (point) (funcall line (- 104 h))))))
  ;; The middle of the window, and the last line shown.
  (setq window-lines-more
        (list (progn (goto-char (funcall line 100)) (recenter)
                     (= (window-start) (funcall line (- 100 (/ h 2)))))
              (progn (move-to-window-line nil)
                     (= (point) (funcall line (- 100 (/ h 2) (- (/ h 2))))))
              (progn (move-to-window-line -1)
                     (= (point) (funcall line (+ (- 100 (/ h 2)) h -1))))
              (= (window-end nil t) (funcall line (+ (- 100 (/ h 2)) h)))
              (progn (goto-char (funcall line 198)) (recenter 2)
                     (window-end nil t))))
  ;; Text shorter than the window ends the window at its end.
  (erase-buffer)
  (insert "x\ny\n")
  (set-window-start nil 1)
  (setq window-lines-short (list (window-end nil t) (progn (goto-char 1) (move-to-window-line -1)))))
'''

if oracle('tmux'):
    work = tempfile.mkdtemp()
    result = os.path.join(work, 'out')
    k = os.path.join(work, 'k.tl')
    with open(k, 'w') as f:
        # Written aside and renamed, so that the file is never seen half
        # written.
        f.write('(condition-case err (progn %s %s (setq motions %s)'
                ' (write-region (prin1-to-string (list window-lines-result window-lines-more'
                ' window-lines-short motions)) nil "%s.part"))'
                ' (error (write-region (prin1-to-string err) nil "%s.part")))\n'
                '(rename-file "%s.part" "%s" t)\n'
                '(kill-tolva 0)\n'
                % (WINDOW_LISP, buffer_lisp, motion_lisp, result, result, result, result))
    try:
        with tmux_server('kl3') as tmux:
            # The locale is the test's own, whatever the caller's LC_ALL says.
            tmux('new-session', '-d', '-x', '80', '-y', '24',
                 'env LANG=C.UTF-8 LC_ALL=C.UTF-8 %s -nw -l %s; sleep 60' % (TOLVA, k))
            wait_for(lambda: os.path.exists(result))
            socket = tmux.name
        got = open(result).read() if os.path.exists(result) else 'no result'
        # A window 21 lines high (menu bar, mode line and echo area take 3).
        end_198 = 9 * 200 + 1
        check('window lines on a text terminal', got,
              '((t nil (0 5) t t t t) (t t t t %d) (5 2) %s)' % (end_198, expected_motions(5)))
        # The server leaves its socket behind.
        try:
            os.unlink(os.path.join(os.environ.get('TMUX_TMPDIR', '/tmp'),
                                   'tmux-%d' % os.getuid(), socket))
        except OSError:
            pass
    finally:
        shutil.rmtree(work, ignore_errors=True)

finish()
