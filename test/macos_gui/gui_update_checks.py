#!/usr/bin/env python3
"""The screen update of a GUI frame: the editor on a private Xvfb
(1280x1024x24, no window manager) shows *scratch* in its first frame,
named T at 0,0 in DejaVu Sans Mono 12 (cells of 7x15 pixels), with 8-pixel
fringes (the text area starts at x 8), a box cursor in #ff00ff and no
scroll bars.  The screen is saved with `import -window root PNG24:' and
read with ImageMagick.  The cursor's kinds and its erasure, the hollow
box of a non-selected window, vertical borders and dividers, a frame
unmapped and mapped again, rows moved on the screen compared with the
same state drawn afresh, a message that redraws only the echo area, and
a frame redrawn in full.

Usage: gui_update_checks.py TOLVA"""
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from gui_screen import pixels, require, run_focused  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
tc.setup(TOLVA)

require('import', 'convert', 'compare', 'xdotool')

PARAMETERS = ("((name . \"T\") (left . 0) (top . 0) (font . \"DejaVu Sans Mono-12\")"
              " (internal-border-width . 0) (left-fringe . 8) (right-fringe . 8)"
              " (menu-bar-lines . 0) (tool-bar-lines . 0) (vertical-scroll-bars)"
              " (cursor-type . box) (cursor-color . \"#ff00ff\"))")

# BODY runs in *scratch*, emptied, once the frame is up and focused, with
# D bound to the session's directory.  (snap NAME) redisplays and saves
# the screen as D/NAME.png; (handshake NAME) lets the checker act (it
# waits for D/NAME.ready and answers with D/NAME.go) while the editor
# waits without redisplaying.  BODY's value goes to D/value.
SCRIPT = r'''
(modify-frame-parameters nil '%(parameters)s)
(switch-to-buffer "*scratch*")
(erase-buffer)
(setq D %(dir)s)
(defun snap (name)
  (redisplay t)
  (call-process "import" nil nil nil "-window" "root" (concat "PNG24:" D "/" name ".png")))
(defun handshake (name)
  (write-region "" nil (concat D "/" name ".ready") nil 'quiet)
  (while (not (file-exists-p (concat D "/" name ".go"))) (sleep-for 0.02)))
(redisplay t)
(write-region "ready" nil (concat D "/state"))
(while (not (file-exists-p (concat D "/go"))) (sleep-for 0.02))
(let ((value (progn %(body)s)))
  (write-region (prin1-to-string value) nil (concat D "/value")))
(kill-tolva 0)
'''

MAGENTA = 'srgb(255,0,255)'
WHITE = 'srgb(255,255,255)'
GREEN = 'srgb(0,255,0)'
BLUE = 'srgb(0,0,255)'
W, H = 7, 15


class Session:
    """The screenshots a session saved (by name) and its body's value."""

    def __init__(self, d, value):
        self.d = d
        self.value = value

    def png(self, name):
        return os.path.join(self.d, name + '.png')

    def pixels(self, name, points):
        return pixels(self.png(name), points)

    def P(self, name, x, y):
        return self.pixels(name, [(x, y)])[0]

    def C(self, name, x, y):
        """A pixel of the text area, which starts at x 8."""
        return self.P(name, 8 + x, y)

    def count(self, name, colour, crop=None):
        """How many pixels of colour COLOUR (#rrggbb) the screenshot holds,
        within CROP (WxH+X+Y) when given."""
        args = ['convert', self.png(name)]
        if crop:
            args += ['-crop', crop, '+repage']
        out = subprocess.run(args + ['-fill', 'black', '+opaque', colour, '-fill', 'white',
                                     '-opaque', colour, '-format', '%[fx:mean*w*h]', 'info:'],
                             capture_output=True, text=True).stdout
        return round(float(out)) if out else -1

    def difference(self, a, b, crop=None, crop_b=None):
        """The number of pixels in which screenshots A and B differ, within
        CROP when given (and within CROP_B of B when that is given)."""
        pa, pb = self.png(a), self.png(b)
        if crop:
            pa, pb = self.cropped(pa, crop), self.cropped(pb, crop_b or crop)
        out = subprocess.run(['compare', '-metric', 'AE', pa, pb, 'null:'],
                             capture_output=True, text=True).stderr.strip()
        try:
            return int(float(out.split()[0]))
        except (ValueError, IndexError):
            return out

    def cropped(self, png, crop):
        out = png + '.' + crop.replace('+', '_') + '.png'
        subprocess.run(['convert', png, '-crop', crop, '+repage', out])
        return out


def session(display, body, actions=None):
    """Run BODY on DISPLAY; ACTIONS maps a handshake name to a function of
    (the session's environment, its directory, the frame's window id) run
    when the editor reaches it.  The Session, or None after saying what
    went wrong."""
    d = tc.fresh()
    with open(os.path.join(d, 't.tl'), 'w') as f:
        f.write(SCRIPT % dict(parameters=PARAMETERS, dir=tc.lisp_str(d), body=body))
    value = run_focused(TOLVA, display, d, body, actions)
    return None if value is None else Session(d, value)


def cursor_kinds(display):
    # "ab" with point 3: the cursor is on the cell after "b", at x 2W.
    s = session(display, '''(insert "ab")
(dolist (kind '(box bar (bar . 5) nil))
  (modify-frame-parameters nil `((cursor-type . ,kind)))
  (snap (format "%s" kind)))
(modify-frame-parameters nil '((cursor-type . box)))
(redisplay t)
(goto-char 2)
(snap "moved")''')
    if not s:
        return
    tc.check('box', s.C('box', 2 * W + 1, H // 2), MAGENTA)
    tc.check('bar', (s.C('bar', 2 * W, H // 2), s.C('bar', 2 * W + 3, H // 2)), (MAGENTA, WHITE))
    tc.check('(bar . 5)', (s.C('(bar . 5)', 2 * W + 4, H // 2), s.C('(bar . 5)', 2 * W + 6, H // 2)),
             (MAGENTA, WHITE))
    tc.check('nil: no cursor', s.count('nil', '#ff00ff'), 0)
    # The old box is erased; the glyph under the new one is drawn in the
    # cursor's colour.
    tc.check('moved', (s.C('moved', 2 * W + 1, H // 2), s.C('moved', W + 1, 0)), (WHITE, MAGENTA))


def other_window(display):
    # Both windows show "  ab" with point 1; the lower one is selected.
    split = '''(insert "  ab")
(goto-char 1)
(split-window-below)
(other-window 1)
(snap "shot")
(window-pixel-top (selected-window))'''
    s = session(display, split)
    if s:
        lower_top = int(s.value)
        tc.check('non-selected window: hollow box',
                 (s.C('shot', 0, H // 2), s.C('shot', 3, H // 2)), (MAGENTA, WHITE))
        tc.check('selected window: filled box', s.C('shot', 3, lower_top + H // 2), MAGENTA)
    s = session(display, "(set (make-local-variable 'cursor-in-non-selected-windows) nil)\n" + split)
    if s:
        lower_top = int(s.value)
        tc.check('cursor-in-non-selected-windows nil',
                 s.count('shot', '#ff00ff', '1280x%d+0+0' % lower_top), 0)


def borders(display):
    setup = '''(set-face-attribute 'vertical-border nil :foreground "#00ff00")
(set-face-attribute 'window-divider nil :foreground "#0000ff")
(set-face-attribute 'window-divider-first-pixel nil :foreground "#ff0000")
(set-face-attribute 'window-divider-last-pixel nil :foreground "#ffff00")
'''
    edge = '''(list (+ (window-pixel-left (frame-first-window)) (window-pixel-width (frame-first-window)))
      (window-body-height (frame-first-window) t))'''
    s = session(display, setup + '''(split-window-right)
(snap "border")
%s''' % edge)
    if s:
        e, height = (int(v) for v in s.value.strip('()').split())
        rows = range(0, height - 1)

        def column_is(name, x, colour):
            return all(p == colour for p in s.pixels(name, [(x, y) for y in rows]))

        tc.check('vertical border',
                 column_is('border', e - 1, GREEN) or column_is('border', e, GREEN), True)

    # Dividers take the place of borders.
    s = session(display, setup + '''(modify-frame-parameters nil '((right-divider-width . 6)))
(split-window-right)
(snap "divider")
%s''' % edge)
    if s:
        e, height = (int(v) for v in s.value.strip('()').split())
        rows = range(0, height - 1)

        def column_is(name, x, colour):
            return all(p == colour for p in s.pixels(name, [(x, y) for y in rows]))

        tc.check('right divider', [column_is('divider', x, BLUE) for x in range(e - 5, e - 1)],
                 [True] * 4)
        tc.check('right divider: first and last pixels',
                 (s.P('divider', e - 6, 7), s.P('divider', e - 1, 7)),
                 ('srgb(255,0,0)', 'srgb(255,255,0)'))
        tc.check('right divider: no border left', s.count('divider', '#00ff00'), 0)

    s = session(display, setup + '''(modify-frame-parameters nil '((bottom-divider-width . 4)))
(split-window-below)
(snap "bottom")
(+ (window-pixel-top (frame-first-window)) (window-pixel-height (frame-first-window)))''')
    if s:
        b = int(s.value)
        tc.check('bottom divider', (s.P('bottom', 100, b - 3), s.P('bottom', 100, b - 2)),
                 (BLUE, BLUE))


def exposure(display):
    def unmap_and_map(env, d, window):
        subprocess.run(['xdotool', 'windowunmap', '--sync', window], env=env)
        subprocess.run(['xdotool', 'windowmap', '--sync', window], env=env)
        threading.Event().wait(0.3)
        subprocess.run(['import', '-window', 'root', 'PNG24:' + os.path.join(d, 'after.png')],
                       env=env)

    s = session(display, '''(insert "hello\\nworld")
(goto-char 3)
(snap "before")
(let ((state (list (buffer-modified-tick) (window-start))))
  (handshake "expose")
  (equal state (list (buffer-modified-tick) (window-start))))''', {'expose': unmap_and_map})
    if s:
        tc.check('exposure: screen as before', s.difference('before', 'after'), 0)
        tc.check('exposure: buffer and window start unchanged', s.value, 't')


# Lines of the 100-line buffer drawn twice as high, at every distance
# from each other that the scrolls below move over; lines 48 on are all
# high, so that a window showing them ends in a row shown in part.
TALL = '''(dotimes (n 100)
  (when (or (memq n '(2 5 6 11 17 23 30 31 38)) (>= n 48))
    (goto-char 1)
    (forward-line n)
    (put-text-property (point) (line-end-position) 'face '(:height 2.0))))
(goto-char 1)'''
SWAP = '''(goto-char 1)
(insert (delete-and-extract-region (line-beginning-position 2) (line-beginning-position 3)))'''
HEADER = '(setq header-line-format "a header line") (force-mode-line-update)'
# A key typed at point and taken back, before the first screenshot: the
# buffer's gap is at point, so that the edit after it is all that
# changed.
TYPED = ' (insert " ") (delete-char -1)'
# Whether the window's last row shows in part: that row's pixels below
# the text area.
PART = '(let ((last (window-line-height -1))) (and last (> (nth 3 last) 0)))'


def row_scrolling(display):
    # Name, what comes before the first screenshot, the change, whether
    # the screen changes with it.
    cases = (
        ('scroll', '', '(scroll-up 1)', True),
        ('swap', '', SWAP, True),
        ('header', '', HEADER, True),
        # Scrolling with rows of two heights, the window's start moved up
        # and down by one and three lines.
        ('tall: scroll up 1', TALL, '(scroll-up 1)', True),
        ('tall: scroll up 3', TALL, '(scroll-up 3)', True),
        ('tall: scroll down 1', TALL + '\n(scroll-up 9)', '(scroll-down 1)', True),
        ('tall: scroll down 3', TALL + '\n(scroll-up 9)', '(scroll-down 3)', True),
        ('tall, header line: scroll up 3', TALL + '\n' + HEADER, '(scroll-up 3)', True),
        ('tall, header line: scroll down 3', TALL + '\n' + HEADER + '\n(scroll-up 9)',
         '(scroll-down 3)', True),
        # The last row shown in part before and after.
        ('last row in part: scroll up 1', TALL + '\n(scroll-up 30)', '(scroll-up 1)', True),
        ('last row in part: scroll down 1', TALL + '\n(scroll-up 30)', '(scroll-down 1)', True),
        # Typing in the middle of the window (where an earlier key left
        # the buffer's gap): a line inserted, a line deleted; the rows
        # below move down and up.
        ('typing: line inserted', TALL + '\n(forward-line 8)' + TYPED, '(insert "new\\n")', True),
        ('typing: line deleted', TALL + '\n(forward-line 8)' + TYPED, '(delete-char 7)', True),
        ('typing: tall line deleted', TALL + '\n(forward-line 5)' + TYPED,
         '(delete-region (point) (line-beginning-position 2))', True),
        ('typing: tall line inserted', TALL + '\n(forward-line 8)' + TYPED,
         '(insert (propertize "new\\n" \'face \'(:height 2.0)))', True),
        # The row stays but its height changes: the rows below move
        # without changing places in the matrix.
        ('typing: tall line made plain', TALL + '\n(forward-line 5)' + TYPED,
         '(remove-text-properties (point) (line-end-position) \'(face nil))', True),
        ('typing, last row in part: line deleted',
         TALL + '\n(scroll-up 30) (forward-line 2)' + TYPED,
         '(delete-region (point) (line-beginning-position 2))', True),
        ('typing, header line: line inserted',
         TALL + '\n' + HEADER + '\n(forward-line 8)' + TYPED, '(insert "new\\n")', True),
        # Edits above the window's start and below its end leave the
        # screen as it was (with a mode line that shows no line number).
        ('edit above the start',
         TALL + '\n(setq mode-line-format "%b") (save-excursion (goto-char 1)' + TYPED
         + ') (scroll-up 9)',
         '(save-excursion (goto-char 1) (insert "one\\ntwo\\n"))', False),
        ('edit below the end', TALL + '\n(setq mode-line-format "%b")',
         '(save-excursion (goto-char (point-max)) (insert "one\\ntwo\\n"))', False),
    )
    for name, setup, change, changes in cases:
        s = session(display, '''(setq bidi-paragraph-direction 'left-to-right)
(dotimes (i 100) (insert (format "line %%d\\n" i)))
(goto-char 1)
%s
(snap "start")
(let ((before %s))
  %s
  (snap "moved")
  (let ((after %s))
    (redraw-frame)
    (snap "fresh")
    (list before after)))''' % (setup, PART, change, PART))
        if s:
            tc.check('%s: moved rows as drawn afresh' % name, s.difference('moved', 'fresh'), 0)
            tc.check('%s: the screen changed' % name, s.difference('start', 'moved') != 0, changes)
            if name.startswith('last row in part'):
                tc.check('%s: the last row shown in part' % name, s.value, '(t t)')


def echo_area(display):
    s = session(display, '''(insert "some text")
(snap "before")
(message "hello")
(call-process "import" nil nil nil "-window" "root" (concat "PNG24:" D "/after.png"))
(list (window-pixel-top (minibuffer-window)) (window-pixel-width (minibuffer-window)))''')
    if s:
        top, width = (int(v) for v in s.value.strip('()').split())
        tc.check('message: windows above untouched',
                 s.difference('before', 'after', '%dx%d+0+0' % (width, top)), 0)
        echo = s.pixels('after', [(x, top + y) for x in range(8, 8 + 5 * W) for y in range(H)])
        tc.check('message: ink in the echo area', any(p != WHITE for p in echo), True)


def buffer_margins(display):
    # A buffer's margins changed and applied by showing it again in its
    # window: the text moves over by the margins at once.
    for name, change in (('same buffer', '(set-window-buffer nil (current-buffer))'),
                         ('other buffer', '(set-window-buffer nil (get-buffer-create "o"))'
                          ' (set-window-buffer nil "*scratch*")')):
        s = session(display, '''(insert "ab\\ncd")
(snap "start")
(setq left-margin-width 3 right-margin-width 2)
%s
(snap "moved")
(let ((margins (window-margins)))
  (redraw-frame)
  (snap "fresh")
  margins)''' % change)
        if s:
            tc.check('margins, %s: the window\'s' % name, s.value, '(3 . 2)')
            tc.check('margins, %s: moved text as drawn afresh' % name,
                     s.difference('moved', 'fresh'), 0)
            # The two lines and the cursor after them, 3 columns over.
            lines = (3 * W, 2 * H)
            tc.check('margins, %s: the text moved' % name,
                     s.difference('start', 'moved', '%dx%d+8+0' % lines,
                                  '%dx%d+%d+0' % (lines + (8 + 3 * W,))), 0)


def redraw(display):
    # The frame cleared by redraw-frame is shown once redisplay has drawn
    # it again, never blank in between.
    s = session(display, '''(insert "some text")
(snap "before")
(redraw-frame)
(call-process "import" nil nil nil "-window" "root" (concat "PNG24:" D "/cleared.png"))
(snap "after")
(list (window-pixel-top (minibuffer-window)) (window-pixel-width (minibuffer-window)))''')
    if s:
        top, width = (int(v) for v in s.value.strip('()').split())
        crop = '%dx%d+0+0' % (width, top)
        tc.check('redraw-frame: the screen is not shown blank',
                 s.difference('before', 'cleared', crop), 0)
        tc.check('redraw-frame: the screen drawn again', s.difference('before', 'after', crop), 0)


with xvfb(1280, 1024) as name:
    cursor_kinds(name)
    other_window(name)
    borders(name)
    exposure(name)
    row_scrolling(name)
    echo_area(name)
    buffer_margins(name)
    redraw(name)

tc.finish()
