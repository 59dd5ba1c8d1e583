#!/usr/bin/env python3
"""Layout in pixels on a GUI frame: the first frame start-up makes on a
private Xvfb (1280x1024x24 at 96 dots per inch, which sizes must not use),
its font DejaVu Sans Mono 14.  TAB stops, stretches in columns, pixels and
physical units, `space-width', images with margins and slices, line
heights and line spacing, and glyphless characters drawn as boxes of
hexadecimal digits, each answered by `window-text-pixel-size' or
`posn-at-point' and compared with what the font's cell size W x H makes
of it; and `scroll-up' and `scroll-down' by lines and screenfuls, with
the window start and point they leave, and by pixels within a line
taller than the window.  Also the `height' modifier, fringe bitmaps in
`display' properties, lines exactly as wide as the text area, TABs
across its edge, and where `pos-visible-in-window-p' puts positions that
a display property or a display vector shows.

Characters measure in their face's font; while the frame's default face
has none the character cases cannot be judged and the check skips them,
saying so.

Usage: gui_layout_checks.py TOLVA"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from xvfb_display import SKIP, xvfb  # noqa: E402

tc.setup(sys.argv[1])

# Each case fills *scratch*, lays it out and adds its answer to R; the
# list goes to D/out.  W and H are the frame's cell width and height.
PRELUDE = r'''
(modify-frame-parameters nil (list (cons 'font "DejaVu Sans Mono-14")))
(set-buffer "*scratch*")
(defvar R nil)
(defun tps (a b) (window-text-pixel-size nil a b))
(defun W () (frame-char-width))
(defun H () (frame-char-height))
(defun show (s) (erase-buffer) (insert s) (redisplay t))
(defmacro case (name form) (list 'push (list 'cons name form) 'R))
(defvar P100 (list 'image :type 'pbm
                   :data (encode-coding-string
                          (concat "P4\n30 100\n" (make-string 400 #xff)) 'latin-1)))
'''

EPILOGUE = r'''
(write-region (mapconcat (lambda (c) (concat (car c) "\t" (prin1-to-string (cdr c))))
                        (nreverse R) "\n")
              nil (expand-file-name "out" (getenv-internal "CHECK_DIR")))
(kill-tolva 0)
'''

CASES = r'''
(case "frame" (list (window-system) (> (W) 1) (not (null (face-font 'default)))))
(case "cell" (list (W) (H)))
(show "\tX")
(case "tab" (tps 1 3))
(show (concat (propertize " " 'display '(space :width (3))) "\tX"))
(case "tab after a stretch" (tps 1 4))
(show (concat (propertize " " 'display `(space :width (,(1- (* 8 (W)))))) "\tX"))
(case "tab stop closer than a space" (tps 1 4))
(dolist (u '((1 . in) (2.54 . cm) (25.4 . mm) 3))
  (show (propertize " " 'display `(space :width ,u)))
  (case (format "width %S" u) (tps 1 2)))
(show (concat (propertize " " 'display '(space-width 2.5)) "X"))
(case "space-width" (car (tps 1 3)))
(show (propertize "x" 'display (append P100 '(:margin 2))))
(case "image with margin" (tps 1 2))
(show (propertize "x" 'display (list '(slice 0 0 0.5 1.0) P100)))
(case "image slice" (tps 1 2))
(case "image-size" (equal (image-size P100) (cons (/ 30.0 (W)) (/ 100.0 (H)))))
(show (concat "a" (propertize "\n" 'line-height 30) "b"))
(case "line-height 30" (nth 2 (posn-at-point 3)))
(show (concat "a" (propertize "\n" 'line-height 5) "b"))
(case "line-height 5" (nth 2 (posn-at-point 3)))
(show (concat "a" (propertize "\n" 'line-height 1e30) "b"))
(case "line-height 1e30" (progn (posn-at-point 3) 'survived))
(defun at (p) (pos-visible-in-window-p p nil t))
(show (concat "ab" (propertize " " 'display '(space :width (100))) "x"))
(case "replaced by a stretch" (list (at 3) (at 4)))
(show (concat "ab" (propertize " " 'display P100) "x"))
(case "replaced by an image" (car (at 3)))
(show (concat "ab" (propertize "cd" 'display "XYZ") "e"))
(case "replaced by a string" (list (at 3) (at 4) (at 5)))
(show (concat "ab" (propertize "cd" 'display "X\nYZ") "e"))
(case "replaced by a string of two lines" (list (at 3) (at 4) (at 5)))
(show "a\001b")
(case "display vector" (list (at 2) (at 3)))
(show (string ?a #x6F22 ?b))
(case "character of another font" (list (tps 1 2) (tps 2 3) (tps 3 4)))
(setq line-spacing 5)
(show "a\nb")
(case "line-spacing" (nth 2 (posn-at-point 3)))
(setq line-spacing nil)
(erase-buffer)
(dotimes (i 200) (insert (format "line %d\n" i)))
(goto-char 1)
(set-window-start nil 1)
(redisplay t)
(scroll-up 1)
(case "scroll-up 1" (list (window-start) (point)))
(redisplay t)
(scroll-up 3)
(case "scroll-up 3" (list (window-start) (point)))
(redisplay t)
(scroll-up)
(case "scroll-up a screen"
      (list (window-start) (point)
            (save-excursion (goto-char 29) (forward-line (- (window-body-height) 2)) (point))))
(redisplay t)
(scroll-down)
(case "scroll-down a screen" (list (window-start) (= (point) (nth 1 (cdr (assoc "scroll-up a screen" R))))))
(redisplay t)
(scroll-down 4)
(case "scroll-down to the top"
      (list (window-start) (= (point) (save-excursion (goto-char 1) (forward-line (1- (window-body-height))) (point)))))
(case "scroll-down at the top" (condition-case e (scroll-down 1) (error (car e))))
(internal-make-lisp-face 'glyphless-char)
(let ((table (make-char-table 'glyphless-char-display)))
  (aset table #x10FFFF 'hex-code)
  (aset table #xE000 'hex-code)
  (aset table #xE001 'thin-space)
  (setq glyphless-char-display table))
(dolist (c '(#x10FFFF #xE000 #xE001))
  (show (string c))
  (case (format "glyphless %X" c) (car (tps 1 2))))
(setq glyphless-char-display (make-char-table 'glyphless-char-display))
(show (propertize "X" 'face '(:height 280)))
(case "face of twice the height" (tps 1 2))
(dolist (h '(2.0 (+ 2) (- 1) (lambda (h) (* 2 h)) (* height 2) 1e30))
  (show (propertize "X" 'display (list 'height h)))
  (case (format "height %S" h) (tps 1 2)))
(show (concat "a" (propertize "b" 'display '(left-fringe right-arrow warning)) "c"))
(case "left-fringe bitmap" (list (tps 1 4) (pos-visible-in-window-p 3 nil t)))
(show (concat "a" (propertize "b" 'display '(right-fringe no-such-bitmap)) "c"))
(case "fringe without a bitmap" (tps 1 4))
(case "text width" (window-body-width nil t))
(defun exact-line () (propertize " " 'display `(space :width (,(window-body-width nil t)))))
(show (concat (exact-line) "\nb"))
(case "exact width" (list (tps 1 4) (nth 2 (posn-at-point 3))))
(defun fill-exact ()
  (erase-buffer)
  (dotimes (_ 200) (insert (exact-line) "\n"))
  (goto-char 1)
  (set-window-start nil 1)
  (redisplay t)
  (list (window-body-height) (window-end nil t)))
(case "exact lines" (fill-exact))
(setq overflow-newline-into-fringe nil)
(show (concat (exact-line) "\nb"))
(case "exact width without overflow" (nth 2 (posn-at-point 3)))
(case "exact lines without overflow" (fill-exact))
(setq overflow-newline-into-fringe t)
(setq tab-width 7)
(show (concat (make-string 78 ?x) "\tY"))
(case "tab cut at the edge" (nth 2 (posn-at-point 80)))
(setq tab-width 8)
(defvar TALL (list 'image :type 'pbm
                   :data (encode-coding-string
                          (concat "P4\n8 2000\n" (make-string 2000 #xff)) 'latin-1)))
(defun show-tall ()
  (erase-buffer)
  (insert (propertize "x" 'display TALL) "\nline 2\nline 3\n")
  (goto-char 1)
  (set-window-start nil 1)
  (set-window-vscroll nil 0 t)
  (redisplay t))
(show-tall)
(case "tall line cut at the bottom" (> (nth 3 (pos-visible-in-window-p 1 nil t)) 0))
(scroll-up 1)
(case "tall line scroll-up 1" (list (window-vscroll nil t) (window-start) (point)))
(redisplay t)
(scroll-up 2)
(case "tall line scroll-up 2" (list (window-vscroll nil t) (window-start) (point)))
(redisplay t)
(scroll-down 1)
(case "tall line scroll-down 1" (list (window-vscroll nil t) (window-start) (point)))
(setq auto-window-vscroll nil)
(show-tall)
(scroll-up 1)
(case "tall line without auto-window-vscroll" (list (window-vscroll nil t) (window-start)))
(setq auto-window-vscroll t)
'''

# The cases measuring characters, which wait for faces with fonts.
CHARACTER_CASES = ('tab', 'tab after a stretch', 'tab stop closer than a space', 'space-width',
                   'line-height 30', 'line-height 5', 'line-spacing', 'replaced by a stretch',
                   'replaced by an image', 'replaced by a string',
                   'replaced by a string of two lines', 'display vector')


with xvfb(1280, 1024, 24, ('-dpi', '96')) as display, tempfile.TemporaryDirectory() as work:
    script = os.path.join(work, 't.tl')
    with open(script, 'w') as f:
        f.write(PRELUDE + CASES + EPILOGUE)
    env = dict(os.environ, DISPLAY=display, CHECK_DIR=work, LC_ALL='C')
    proc = subprocess.run([tc.TOLVA, '-l', script], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    text = tc.read_file(work, 'out')
    if text is None:
        print('FAIL: no answers; status %d: %s' % (proc.returncode, proc.stderr[-2000:]))
        sys.exit(1)
    got = dict(line.split('\t', 1) for line in text.splitlines() if '\t' in line)

frame = got.get('frame', '')
tc.check('frame', frame.split(' ')[:2], ['(ns', 't'])
fonts = frame.endswith('t)')
W, H = (int(n) for n in got.get('cell', '(0 0)').strip('()').split())

expected = {
    'width (1 . in)': '(72 . %d)' % H,
    'width (2.54 . cm)': '(72 . %d)' % H,
    'width (25.4 . mm)': '(72 . %d)' % H,
    'image with margin': '(34 . 104)',
    'image slice': '(15 . 100)',
    'image-size': 't',
    'line-height 1e30': 'survived',
    'glyphless 10FFFF': str(3 * W + 4),
    'glyphless E000': str(2 * W + 4),
    'glyphless E001': '1',
    'tab': '(%d . %d)' % (9 * W, H),
    'tab after a stretch': '(%d . %d)' % (9 * W, H),
    'tab stop closer than a space': '(%d . %d)' % (17 * W, H),
    'space-width': str(int(2.5 * W) + W),
    'line-height 30': '(0 . 30)',
    'line-height 5': '(0 . %d)' % H,
    'line-spacing': '(0 . %d)' % (H + 5),
    'scroll-up 1': '(8 8)',
    'scroll-up 3': '(29 29)',
    'scroll-down a screen': '(29 t)',
    'scroll-down to the top': '(1 t)',
    'scroll-down at the top': 'beginning-of-buffer',
}
# Twice the height: the face's own :height and every form of the
# `height' modifier that asks for it give the same font.
twice = got.get('face of twice the height')
tc.check('twice the height is bigger', twice != '(%d . %d)' % (W, H), True)
for h in ('2.0', '(lambda (h) (* 2 h))', '(* height 2)'):
    expected['height %s' % h] = twice
expected['height 1e+30'] = '(%d . %d)' % (W, H)
def size(name):
    return [int(n) for n in got.get(name, '(0 . 0)').strip('()').split(' . ')]
tc.check('height (+ 2) is bigger', size('height (+ 2)')[1] > H, True)
tc.check('height (- 1) is smaller', 0 < size('height (- 1)')[1] < H, True)
# A fringe bitmap hides the text it covers, as does a name of none.
expected['left-fringe bitmap'] = '((%d . %d) (%d 0))' % (2 * W, H, W)
expected['fringe without a bitmap'] = '(%d . %d)' % (2 * W, H)
# A line exactly as wide as the text area leaves its newline to the
# fringe; without `overflow-newline-into-fringe' the newline takes a
# line of its own.
text_width = int(got.get('text width', '0'))
expected['exact width'] = '((%d . %d) (0 . %d))' % (text_width, 2 * H, H)
expected['exact width without overflow'] = '(0 . %d)' % (2 * H)
rows = int(got.get('exact lines', '(0 0)').strip('()').split()[0])
expected['exact lines'] = '(%d %d)' % (rows, 2 * rows + 1)
# Without it every line takes two rows, its text and its newline: the
# last row ends one position after its own number either way.
expected['exact lines without overflow'] = '(%d %d)' % (rows, rows + 1)
# A TAB across the edge is cut there and goes on on the next line to its
# stop, counted from the first line's start.
tab = 7 * W
stop = (78 * W // tab + 1) * tab
if stop - 78 * W < W:
    stop += tab
expected['tab cut at the edge'] = '(%d . %d)' % (stop - text_width, H)
# A position a display property covers is where what replaces it starts;
# one after it where that ends; a display vector starts where the text
# before it ends.
expected['replaced by a stretch'] = '((%d 0) (%d 0))' % (2 * W, 2 * W + 100)
expected['replaced by an image'] = str(2 * W)
expected['replaced by a string'] = '((%d 0) (%d 0) (%d 0))' % (2 * W, 5 * W, 5 * W)
expected['replaced by a string of two lines'] = '((%d 0) (%d 0) (%d %d))' % (2 * W, 2 * W, 2 * W, H)
expected['display vector'] = '((%d 0) (%d 0))' % (W, 3 * W)
# A character the frame's font lacks takes the face of a font that has
# it, when the machine has one (fontconfig says): it is no longer the
# cell-wide box of a missing glyph.
def fontconfig_has(codepoint):
    try:
        out = subprocess.run(['fc-list', ':charset=%x' % codepoint, 'family'],
                             capture_output=True, text=True, timeout=60).stdout
    except OSError:
        return False
    return out.strip() != ''
if fonts and fontconfig_has(0x6F22):
    other = got.get('character of another font', '')
    cell = '(%d . %d)' % (W, H)
    tc.check('ascii around it', other.startswith('(' + cell) and other.endswith(cell + ')'), True)
    width = int(other.split(') (')[1].split(' . ')[0]) if ') (' in other else 0
    tc.check('character of another font is wider than a cell', width > W, True)
else:
    print('note: no font for U+6F22 (fc-list); its width is not checked')
# A line taller than the window scrolls by pixels within itself first.
expected['tall line cut at the bottom'] = 't'
expected['tall line scroll-up 1'] = '(%d 1 1)' % H
expected['tall line scroll-up 2'] = '(%d 1 1)' % (3 * H)
expected['tall line scroll-down 1'] = '(%d 1 1)' % (2 * H)
expected['tall line without auto-window-vscroll'] = '(0 3)'
# A screenful is the window's lines less two of context.
screen = got.get('scroll-up a screen', '(0 0 1)').strip('()').split()
tc.check('scroll-up a screen', screen[0] == screen[2] == screen[1], True)
for name, value in expected.items():
    if name in CHARACTER_CASES and not fonts:
        continue
    tc.check(name, got.get(name), value)

if not fonts and not tc.failures:
    print('SKIP: the default face has no font on the GUI frame; the character cases wait for it')
    sys.exit(SKIP)
tc.finish()
