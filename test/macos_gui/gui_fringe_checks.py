#!/usr/bin/env python3
"""Fringes and the glyph under the mouse on a GUI frame: the editor on a
private Xvfb (1280x1024x24, no window manager) shows *scratch* in its
first frame, named T at 0,0 in DejaVu Sans Mono 12 (cells of 7x15
pixels) without borders, scroll bars or cursor; the screen is saved with
`import -window root PNG24:' and its pixels read with ImageMagick.  With
fringes of 8 pixels (the text area starts at x 8) and the `fringe' face
in blue, the indicators for empty lines, truncation and the buffer's
boundaries, and a bitmap defined from Lisp, show in the fringe of their
row; without fringes, `remember-mouse-glyph' and `window-line-height'
answer from the rows on the screen.

Usage: gui_fringe_checks.py TOLVA"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from gui_screen import pixels, require, run_focused  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
tc.setup(TOLVA)

require('import', 'convert', 'xdotool')

PARAMETERS = ("((name . \"T\") (left . 0) (top . 0) (font . \"DejaVu Sans Mono-12\")"
              " (internal-border-width . 0) (left-fringe . %(fringe)d)"
              " (right-fringe . %(fringe)d) (menu-bar-lines . 0) (tool-bar-lines . 0)"
              " (vertical-scroll-bars) (cursor-type))")

# The frame is up and focused before BODY runs in *scratch*, emptied,
# with D bound to the session's directory; BODY's value is written to
# D/value after the screenshot.
SCRIPT = r'''
(modify-frame-parameters nil '%(parameters)s)
(set-face-attribute 'fringe nil :foreground "#0000ff" :background "#ffffff")
(switch-to-buffer "*scratch*")
(erase-buffer)
(setq D %(dir)s)
(redisplay t)
(write-region "ready" nil (concat D "/state"))
(while (not (file-exists-p (concat D "/go"))) (sleep-for 0.02))
(let ((value (progn %(body)s)))
  (redisplay t)
  (call-process "import" nil nil nil "-window" "root" (concat "PNG24:" D "/s.png"))
  (write-region (prin1-to-string value) nil (concat D "/value")))
(kill-tolva 0)
'''

BLUE = 'srgb(0,0,255)'
W, H = 7, 15



class Screen:
    """The screenshot of one session and the value its body returned."""

    def __init__(self, png, value):
        self.png = png
        self.value = value

    def pixels(self, points):
        return pixels(self.png, points)

    def blue_in(self, x0, x1, row):
        """Whether columns X0 .. X1 - 1 of text row ROW hold the fringe's blue."""
        return BLUE in self.pixels([(x, H * row + y) for x in range(x0, x1) for y in range(H)])


def shot(display, body, fringe=8):
    """Run BODY in a session on DISPLAY with fringes of FRINGE pixels.
    The Screen, or None after saying what went wrong."""
    d = tc.fresh()
    with open(os.path.join(d, 't.tl'), 'w') as f:
        f.write(SCRIPT % dict(parameters=PARAMETERS % dict(fringe=fringe), dir=tc.lisp_str(d),
                              body=body))
    value = run_focused(TOLVA, display, d, body)
    return None if value is None else Screen(os.path.join(d, 's.png'), value)


def indicators(display):
    # Empty lines past the end are marked in the left fringe, text lines
    # are not.
    s = shot(display, '(insert "one line") (setq indicate-empty-lines t)')
    if s:
        tc.check('empty line: row 3 marked', s.blue_in(0, 8, 3), True)
        tc.check('empty line: row 0 unmarked', s.blue_in(0, 8, 0), False)

    # A truncated line shows the truncation arrow in the right fringe,
    # unless the buffer's indicator list says nil for it.
    for alist, expected in (('fringe-indicator-alist', True),
                            ("'((truncation nil))", False)):
        s = shot(display, '''(setq truncate-lines t)
(setq fringe-indicator-alist %s)
(insert (make-string 200 ?x))
(goto-char 1)
(+ 8 (window-body-width nil t))''' % alist)
        if s:
            right = int(s.value)
            tc.check('truncation with %s' % alist, s.blue_in(right, right + 8, 0), expected)

    # The buffer's boundaries on the left: a one-line buffer shows the
    # top-bottom bracket on its row.
    for setting, expected in (("'left", True), ('nil', False)):
        s = shot(display, '(insert "one line") (setq indicate-buffer-boundaries %s)' % setting)
        if s:
            tc.check('boundaries %s' % setting, s.blue_in(0, 8, 0), expected)

    # A bitmap defined from Lisp, asked for by a `display' property.
    s = shot(display, '''(define-fringe-bitmap 'sq [255 129 129 129 129 129 129 255])
(insert "a\\nb\\n")
(put-text-property 3 4 'display '(left-fringe sq))
(redisplay t)
(fringe-bitmaps-at-pos 3)''')
    if s:
        tc.check('user bitmap: row 1 marked', s.blue_in(0, 8, 1), True)
        tc.check('user bitmap: row 0 unmarked', s.blue_in(0, 8, 0), False)
        tc.check('user bitmap: fringe-bitmaps-at-pos', s.value, '(sq nil nil)')


# A P6 image of 30x100 made in Lisp.
P6 = r'''(let ((row (apply #'concat (make-list 30 "\377\0\0"))))
  (concat "P6\n30 100\n255\n" (apply #'concat (make-list 100 row))))'''


def mouse_glyph(display):
    # The glyph under the mouse: a character's cell, the grid past the
    # end of a line, nothing over an image; a non-fixnum is an error.
    body = '''(insert "abc\\n ")
(put-text-property 5 6 'display `(image :type pbm :data ,(string-to-unibyte %s)))
(redisplay t)
(list (remember-mouse-glyph nil 15 1) (remember-mouse-glyph nil 143 1)
      (remember-mouse-glyph nil 5 65)
      (condition-case e (remember-mouse-glyph nil 5 'y) (error e))
      (let ((mouse-fine-grained-tracking t)) (remember-mouse-glyph nil 15 1))
      (let ((window-resize-pixelwise t)) (remember-mouse-glyph nil 15 1)))''' % P6
    s = shot(display, body, fringe=0)
    if s:
        tc.check('remember-mouse-glyph', s.value,
                 '((14 0 7 15) (140 0 7 15) (0 0 0 0) (wrong-type-argument fixnump y)'
                 ' (15 1 1 1) (15 1 1 1))')

    # Lines of the window as last shown; nil once the buffer changed.
    s = shot(display, '''(insert "ab\\ncd")
(redisplay t)
(let ((lines (list (window-line-height 0) (window-line-height 1) (window-line-height nil)
                   (mapcar #'cdr (window-lines-pixel-dimensions nil 0 1)))))
  (insert "x")
  (append lines (list (window-line-height 0))))''', fringe=0)
    if s:
        tc.check('window-line-height', s.value,
                 '((15 0 0 0) (15 1 15 0) (15 1 15 0) (15 30) nil)')


with xvfb(1280, 1024) as name:
    indicators(name)
    mouse_glyph(name)

tc.finish()
