#!/usr/bin/env python3
"""Rows of a GUI frame on the screen: the editor on a private Xvfb
(1280x1024x24, no window manager) draws *scratch* in its first frame,
named T at 0,0 in DejaVu Sans Mono 12 (cells of 7x15 pixels at (7c, 15r))
without borders, fringes, scroll bars or cursor; the screen is saved with
`import -window root PNG24:' and its pixels read with ImageMagick's
`convert ... info:'.  Text, face backgrounds, underlines and boxes;
backgrounds extended to the window's edge and cleared after a deletion;
images with their transforms; stipples; and a text-terminal session that
opens a GUI frame besides.

Usage: gui_draw_checks.py TOLVA"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from gui_screen import pixels, require, run_focused  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
tc.setup(TOLVA)

require('import', 'convert', 'tmux', 'xdotool')

PARAMETERS = ("((name . \"T\") (left . 0) (top . 0) (font . \"DejaVu Sans Mono-12\")"
              " (internal-border-width . 0) (left-fringe . 0) (right-fringe . 0)"
              " (menu-bar-lines . 0) (tool-bar-lines . 0) (vertical-scroll-bars)"
              " (cursor-type))")

# The frame is up and focused before BODY runs in *scratch*, emptied,
# with D bound to the session's directory; BODY's value is written to
# D/value after the screenshot.
SCRIPT = r'''
(modify-frame-parameters nil '%(parameters)s)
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



class Screen:
    """The screenshot of one session and the value its body returned."""

    def __init__(self, png, value):
        self.png = png
        self.value = value

    def pixels(self, points):
        """The pixels at POINTS, a list of (x, y)."""
        return pixels(self.png, points)

    def P(self, x, y):
        return self.pixels([(x, y)])[0]

    def cell(self, c, r):
        """The pixels of cell (C, R), row by row."""
        return self.pixels([(7 * c + i, 15 * r + j) for j in range(15) for i in range(7)])


def shot(display, body, files=None):
    """Run BODY in a session on DISPLAY; FILES (name -> bytes) are made in
    its directory D first.  The Screen, or None after saying what went
    wrong."""
    d = tc.fresh()
    for name, data in (files or {}).items():
        with open(os.path.join(d, name), 'wb') as f:
            f.write(data)
    with open(os.path.join(d, 't.tl'), 'w') as f:
        f.write(SCRIPT % dict(parameters=PARAMETERS, dir=tc.lisp_str(d), body=body))
    value = run_focused(TOLVA, display, d, body)
    return None if value is None else Screen(os.path.join(d, 's.png'), value)


WHITE = 'srgb(255,255,255)'
RED, GREEN, BLUE = 'srgb(255,0,0)', 'srgb(0,255,0)', 'srgb(0,0,255)'
YELLOW = 'srgb(255,255,0)'


def dark(pixel):
    """Whether every component of PIXEL is below 128."""
    inside = pixel[pixel.index('(') + 1:pixel.index(')')] if '(' in pixel else ''
    parts = inside.split(',')
    return len(parts) >= 3 and all(float(p) < 128 for p in parts[:3])


def text(display):
    # 1: "hello" has ink in its first cell; the cell after it is blank.
    s = shot(display, '(insert "hello")')
    if s:
        tc.check('hello: ink in cell (0,0)', any(dark(p) for p in s.cell(0, 0)), True)
        tc.check('hello: cell (7,0) blank', set(s.cell(7, 0)), {WHITE})

    # 2: a face on "ll" (characters 3 and 4: x 14..27).
    s = shot(display, '''(insert "hello")
(put-text-property 3 5 'face '(:background "yellow"))''')
    if s:
        tc.check('background', s.pixels([(x, 14) for x in range(14, 28)]), [YELLOW] * 14)
    s = shot(display, '''(insert "hello")
(put-text-property 3 5 'face '(:underline "blue"))''')
    if s:
        rows = [s.pixels([(x, y) for x in range(14, 28)]) for y in (12, 13, 14)]
        tc.check('underline: a blue row in 12..14', any(r == [BLUE] * 14 for r in rows), True)
    # The box grows the row by 1 above and below and each end glyph by 1.
    s = shot(display, '''(insert "hello")
(put-text-property 3 5 'face '(:box (:line-width 1 :color "green")))''')
    if s:
        tc.check('box', s.pixels([(21, 0), (21, 16), (14, 8), (29, 8)]), [GREEN] * 4)

    # 3: an extended background reaches the window's right edge.
    for extend, expected in (('t', GREEN), ('nil', WHITE)):
        s = shot(display, '''(insert (propertize "x\\n" 'face '(:background "#00ff00" :extend %s)))
(window-body-width nil t)''' % extend)
        if s:
            r = int(s.value)
            tc.check('extend %s' % extend, s.P(r - 1, 0), expected)
    # What a deletion leaves is cleared: the cells look as they do when
    # "XX" is drawn afresh (the second X's antialiased edge may touch the
    # first pixel column of cell 2), and the last cell is blank.
    s = shot(display, '''(insert "XXXX")
(redisplay t)
(delete-region 3 5)''')
    fresh = shot(display, '(insert "XX")')
    if s and fresh:
        tc.check('deleted cells', (s.cell(2, 0), set(s.cell(3, 0))), (fresh.cell(2, 0), {WHITE}))


# A P6 image of 30x100 made in Lisp: columns 0-14 red, 15-29 blue.
P6 = r'''(let ((row (concat (apply #'concat (make-list 15 "\377\0\0"))
                     (apply #'concat (make-list 15 "\0\0\377")))))
  (concat "P6\n30 100\n255\n" (apply #'concat (make-list 100 row))))'''


def image_at_1(spec):
    return '''(insert " ")
(put-text-property 1 2 'display %s)''' % spec


def images(display):
    red_png = None
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'r.png')
        if subprocess.run(['convert', '-size', '16x16', 'xc:red', path]).returncode == 0:
            with open(path, 'rb') as f:
                red_png = f.read()
    if red_png:
        s = shot(display, image_at_1('''`(image :type png :file ,(concat D "/r.png"))'''),
                 {'r.png': red_png})
        if s:
            tc.check('png image', s.P(8, 8), RED)

    pbm = '`(image :type pbm :data ,(string-to-unibyte %s)%%s)' % P6
    for name, props, expected in (
            ('P6', '', (RED, BLUE)),
            ('P6 flipped', ' :flip t', (BLUE, None)),
            ('P6 rotated 180', ' :rotation 180', (BLUE, None)),
            ('P6 disabled', ' :conversion disabled',
             ('srgb(143,143,143)', 'srgb(130,130,130)'))):
        s = shot(display, image_at_1(pbm % props))
        if s:
            got = s.pixels([(5, 50), (25, 50)])
            if expected[1] is None:
                got = got[:1]
                expected = expected[:1]
            tc.check(name, tuple(got), tuple(expected))

    s = shot(display, '(image-transforms-p)')
    if s:
        tc.check('image-transforms-p', s.value, '(scale rotate90)')


def stipple(display):
    # 5: the pattern repeats every 8 pixels across and 2 down, in both
    # colours, over the 16 cells.
    s = shot(display, '''(insert (propertize (make-string 16 ?\\s) 'face
  '(:stipple (8 2 "\\1\\200") :background "#ffffff" :foreground "#000000")))''')
    if s:
        points = [(x, y) for y in range(0, 13) for x in range(0, 104)]
        px = dict(zip(points + [(x + 8, y) for x, y in points] + [(x, y + 2) for x, y in points],
                      s.pixels(points + [(x + 8, y) for x, y in points]
                               + [(x, y + 2) for x, y in points])))
        tc.check('stipple repeats',
                 [p for p in points if not px[p] == px[(p[0] + 8, p[1])] == px[(p[0], p[1] + 2)]],
                 [])
        tc.check('stipple colours', {'srgb(0,0,0)', WHITE} <= set(px.values()), True)


def tooltip(display):
    # A tip draws its text when it is shown: no redisplay of its own
    # follows it.
    s = shot(display, '''(let ((inhibit-redisplay t))
  (x-show-tip "hello" nil '((left . 400) (top . 300)) 30)
  (sleep-for 0.3)
  (call-process "import" nil nil nil "-window" "root" (concat "PNG24:" D "/tip.png")))''')
    if s:
        s = Screen(os.path.join(os.path.dirname(s.png), 'tip.png'), '')
        tc.check('tooltip text has ink',
                 any(dark(p) for p in s.pixels([(x, y) for x in range(400, 460)
                                                for y in range(300, 320)])), True)


def terminal_frame(display):
    # 7: a text-terminal session draws its own pane and a GUI frame.
    d = tc.fresh()
    out = os.path.join(d, 'done')
    with open(os.path.join(d, 'g.tl'), 'w') as f:
        f.write('''(switch-to-buffer "*scratch*")
(erase-buffer)
(insert "hello")
(x-open-connection %(name)s)
(let ((f (x-create-frame '%(parameters)s)))
  ;; The frame shows the current buffer, *scratch*, once it is mapped.
  (let ((tries 0))
    (while (and (not (eq (frame-visible-p f) t)) (< tries 200))
      (accept-process-output nil 0.05)
      (setq tries (1+ tries))))
  (redisplay t)
  (call-process "import" nil nil nil "-window" "root" %(png)s)
  (write-region "done" nil %(out)s))
''' % dict(name=tc.lisp_str(display), parameters=PARAMETERS,
           png=tc.lisp_str('PNG24:' + os.path.join(d, 's.png')), out=tc.lisp_str(out)))
    with tc.tmux_server('gui-draw') as tmux:
        tmux('new-session', '-d', '-s', 'g', '-x', '80', '-y', '24',
             'env TERM=tmux-256color LANG=C.UTF-8 DISPLAY=%s HOME=%s %s -nw -l %s'
             % (display, d, TOLVA, os.path.join(d, 'g.tl')))
        done = tc.wait_for(lambda: os.path.exists(out))
        screen = tmux('capture-pane', '-p', '-t', 'g').stdout.decode(errors='replace')
        tc.check('terminal: session finished', bool(done), True)
        tc.check('terminal: pane row 1', screen.split('\n')[1].rstrip(), 'hello')
        if done:
            s = Screen(os.path.join(d, 's.png'), '')
            tc.check('terminal: GUI cell (0,0) holds ink', any(dark(p) for p in s.cell(0, 0)),
                     True)


with xvfb(1280, 1024) as name:
    text(name)
    images(name)
    stipple(name)
    tooltip(name)
    terminal_frame(name)

tc.finish()
