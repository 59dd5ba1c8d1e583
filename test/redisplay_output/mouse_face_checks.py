#!/usr/bin/python3
"""The mouse highlight on a text terminal, judged from the screen of a
private tmux server: text with a `mouse-face' is drawn in that face while
the pointer is reported over it and back in its own face once it leaves;
an overlay's stretch spans rows; a mode-line string highlights its run
only; the help under the pointer reaches `show-help-function'.

Usage: mouse_face_checks.py TOLVA
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, tmux_server  # noqa: E402
from tolva_screen import Pane, fixture_ready, screen_fixture, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

# The usual fixture, with keys that report the pointer at fixed cells:
# over the first line's text and below the text.
POINTER_KEYS = r'''(define-key m "\C-e" (lambda () (interactive) (display--update-for-mouse-movement 4 0)))
(define-key m "\C-r" (lambda () (interactive) (display--update-for-mouse-movement 0 5)))'''


def pointer_at(**cells):
    """Lisp that binds each key C-LETTER (a keyword argument LETTER=(X, Y))
    to report the pointer at cell X, Y."""
    return (' (let ((m (current-global-map)))'
            + ''.join(' (define-key m "\\C-%s" (lambda () (interactive)'
                      ' (display--update-for-mouse-movement %d %d)))' % (k, x, y)
                      for k, (x, y) in cells.items())
            + ')')

SGR = re.compile(r'\x1b\[([0-9;]*)m')


def attributed(rows):
    """The characters of each of ROWS (captured with -e) with the set of
    SGR attributes (7 reverse, 4 underline, ...) each is drawn with.  An
    attribute holds on into the next row until it is turned off."""
    out, attrs = [], set()
    for row in rows:
        line, k = [], 0
        while k < len(row):
            m = SGR.match(row, k)
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(';')]
                i = 0
                while i < len(params):
                    p = params[i]
                    if p == 0:
                        attrs = set()
                    elif p in (38, 48, 58):          # colours: skip their arguments
                        i += 2 if i + 1 < len(params) and params[i + 1] == 5 else 4
                    elif 20 <= p <= 29:
                        attrs.discard(p - 20 if p != 22 else 1)
                    elif p < 10:
                        attrs.add(p)
                    i += 1
                k = m.end()
                continue
            line.append((row[k], frozenset(attrs)))
            k += 1
        out.append(line)
    return out


def drawn_with(rows, attr):
    """Per row of ROWS, the runs of characters drawn with ATTR, as
    (column, text); trailing blanks are not captured."""
    result = []
    for line in attributed(rows):
        runs = []
        for col, (c, attrs) in enumerate(line):
            if attr in attrs:
                if runs and runs[-1][0] + len(runs[-1][1]) == col:
                    runs[-1] = (runs[-1][0], runs[-1][1] + c)
                else:
                    runs.append((col, c))
        result.append(runs)
    return result


work = tempfile.mkdtemp()

with tmux_server('tolva-mouse') as tmux:
    def start(name, lisp):
        """The editor on the fixture, then LISP evaluated: its pane."""
        d = os.path.join(work, name)
        os.mkdir(d)
        screen_fixture(d, POINTER_KEYS)
        pane = Pane(tmux, name, [TOLVA, '-nw', '-l', 'k.tl', '--eval', lisp], cwd=d)
        fixture_ready(pane, d)
        return pane, d

    # Text with a `mouse-face': reverse video on `word' alone while the
    # pointer is on it, on nothing once it is below the text.
    pane, _ = start('text', '(progn (erase-buffer) (insert "aa " (propertize "word" '
                            '(quote mouse-face) (quote (:inverse-video t))) " bb"))')
    row = drawn_with(pane.rows(attributes=True), 7)[0]
    check('text: before', (row, pane.rows()[0].rstrip()), ([], 'aa word bb'))
    pane.keys(['C-e'])
    row = drawn_with(pane.rows(attributes=True), 7)[0]
    check('text: pointer on it', (row, pane.rows()[0].rstrip()),
          ([(3, 'word')], 'aa word bb'))
    check('text: the cursor stays shown', pane.display('#{cursor_flag} #{cursor_x},#{cursor_y}'),
          '1 10,0')
    pane.keys(['C-r'])
    row = drawn_with(pane.rows(attributes=True), 7)[0]
    check('text: pointer below the text', (row, pane.rows()[0].rstrip()),
          ([], 'aa word bb'))
    # An edit of the highlighted row takes the highlight off first, so
    # that no piece of it stays behind; the next report draws it again.
    pane.keys(['C-e'], ['-l', 'z'])
    row = drawn_with(pane.rows(attributes=True), 7)[0]
    check('text: row edited', (row, pane.rows()[0].rstrip()), ([], 'aa word bbz'))
    pane.keys(['C-e'])
    row = drawn_with(pane.rows(attributes=True), 7)[0]
    check('text: reported again', (row, pane.rows()[0].rstrip()), ([(3, 'word')], 'aa word bbz'))

    # An overlay's `mouse-face' over a line end: the stretch covers the end
    # of row 0 and the start of row 1, whichever cell of it the pointer
    # is on; its `help-echo' wins over the text's.  Leaving the text for
    # the mode line reports the help gone, once.
    pane, d = start('overlay', '(progn (erase-buffer) (insert "one two\\nthree four\\n")'
                               ' (let ((o (make-overlay 5 14))) (overlay-put o (quote mouse-face)'
                               ' (quote (:inverse-video t)))'
                               ' (overlay-put o (quote help-echo) "OV"))'
                               ' (put-text-property 1 12 (quote help-echo) "TEXT")'
                               ' (setq show-help-function (lambda (h) (write-region'
                               ' (format "%S;" h) nil "help" t)))'
                            + pointer_at(a=(1, 1), b=(1, 0), d=(1, 22)) + ')')
    pane.keys(['C-a'])
    rows = drawn_with(pane.rows(attributes=True), 7)
    check('overlay: two rows', rows[:3], [[(4, 'two')], [(0, 'three')], []])
    pane.keys(['C-b'])
    rows = drawn_with(pane.rows(attributes=True), 7)
    check('overlay: pointer off it', rows[:3], [[], [], []])
    pane.keys(['C-d'], ['C-d'])
    pane.rows()
    with open(os.path.join(d, 'help')) as f:
        check('overlay: help heard', f.read(), '"OV";"TEXT";nil;')

    # Strings: an overlay's after-string with its own `mouse-face' is
    # highlighted alone; a display string over buffer text that has one is
    # highlighted as that text.
    pane, _ = start('strings', '(progn (erase-buffer) (insert "ab cd ef")'
                               ' (let ((o (make-overlay 3 3))) (overlay-put o (quote after-string)'
                               ' (propertize "AFTER" (quote mouse-face)'
                               ' (quote (:inverse-video t)))))'
                               ' (put-text-property 7 9 (quote display) "XYZ")'
                               ' (put-text-property 7 9 (quote mouse-face)'
                               ' (quote (:inverse-video t)))'
                            + pointer_at(a=(4, 0), b=(12, 0)) + ')')
    pane.keys(['C-a'])
    check('strings: after-string', drawn_with(pane.rows(attributes=True), 7)[0], [(2, 'AFTER')])
    pane.keys(['C-b'])
    check('strings: display string', drawn_with(pane.rows(attributes=True), 7)[0], [(11, 'XYZ')])

    # Over the tab bar the help is the item's, or its caption without one.
    pane, d = start('tabs', '(progn (define-key (current-global-map) [tab-bar]'
                            ' (quote (keymap (t1 menu-item " One " ignore :help "H1")'
                            ' (t2 menu-item " Two " ignore))))'
                            ' (modify-frame-parameters nil (quote ((tab-bar-lines . 1))))'
                            ' (setq show-help-function (lambda (h) (write-region'
                            ' (format "%S;" h) nil "help" t)))'
                            + pointer_at(a=(2, 0), b=(7, 0)) + ')')
    pane.keys(['C-a'], ['C-b'])
    pane.rows()
    with open(os.path.join(d, 'help')) as f:
        check('tab bar: help', f.read(), '"H1";" Two ";')

    # A mode-line string with a `mouse-face': only its run is drawn in it;
    # a move inside the run changes nothing; a move into the text clears it.
    pane, _ = start('mode', '(progn (erase-buffer) (insert "text")'
                            ' (setq mode-line-format (list "ab " (propertize "MODE"'
                            ' (quote mouse-face) (quote (:underline t))) " cd"))'
                            + pointer_at(a=(4, 22), b=(6, 22), d=(1, 0)) + ')')
    pane.keys(['C-a'])
    check('mode line: run underlined', drawn_with(pane.rows(attributes=True), 4)[22],
          [(3, 'MODE')])
    pane.count_output(os.path.join(work, 'mode-bytes'))
    pane.keys(['C-b'])
    check('mode line: same run, nothing written',
          (drawn_with(pane.rows(attributes=True), 4)[22],
           pane.output_quiet(os.path.join(work, 'mode-bytes'))), ([(3, 'MODE')], 0))
    pane.keys(['C-d'])
    check('mode line: pointer in the text', drawn_with(pane.rows(attributes=True), 4)[22], [])

finish()
