#!/usr/bin/env python3
"""Scroll bars on the screen: the editor on a private Xvfb shows a buffer
of 200 lines in a frame with bars on the right; the screen is saved with
`import -window root PNG24:' and its pixels read with ImageMagick's
`convert ... info:'.  The bar stands in the column the window keeps for
it, its knob near the top at the start of the buffer and near the bottom
at its end, and its column shows the window's background once the
bars are turned off.

Usage: gui_scroll_bar_checks.py TOLVA"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from gui_screen import require, session_env  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
tc.setup(TOLVA)

require('import', 'convert')

# BODY runs once the frame shows the buffer; the screen is saved after it,
# and the bar's column (its left x and width, from the window's edges)
# and the window's text rows (top and bottom y) are written to D/value.
SCRIPT = r'''
(condition-case err
    (progn
(modify-frame-parameters nil '((name . "T") (left . 0) (top . 0)
                               (font . "DejaVu Sans Mono-12") (menu-bar-lines . 0)
                               (tool-bar-lines . 0) (vertical-scroll-bars . right)))
(switch-to-buffer "*scratch*")
(erase-buffer)
(dotimes (i 200) (insert (format "line %%d\n" i)))
(goto-char (point-min))
(let ((tries 0))
  (while (and (not (eq (frame-visible-p nil) t)) (< tries 200))
    (accept-process-output nil 0.05)
    (setq tries (1+ tries))))
(redisplay t)
%(body)s
(redisplay t)
(accept-process-output nil 0.2)
(redisplay t)
(call-process "import" nil nil nil "-window" "root" (concat "PNG24:" %(dir)s "/s.png"))
(let* ((border (frame-parameter nil 'internal-border-width))
       (top (+ border (window-pixel-top))))
  (write-region (format "%%d %%d %%d %%d"
                        (- (+ border (window-pixel-left) (window-pixel-width))
                           (window-scroll-bar-width))
                        (window-scroll-bar-width) top (+ top (window-body-height nil t)))
                nil (concat %(dir)s "/value"))))
  (error (write-region (prin1-to-string err) nil (concat %(dir)s "/error"))))
(kill-tolva 0)
'''



def shot(display, body):
    """Run BODY in a session on DISPLAY: the screenshot's path and the
    four numbers of D/value, or None after saying what went wrong."""
    d = tc.fresh()
    with open(os.path.join(d, 't.tl'), 'w') as f:
        f.write(SCRIPT % dict(dir=tc.lisp_str(d), body=body))
    editor = subprocess.run([TOLVA, '-l', os.path.join(d, 't.tl')],
                            env=session_env(display, d), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    value_file, error_file = os.path.join(d, 'value'), os.path.join(d, 'error')
    if not os.path.exists(value_file):
        said = editor.stderr.decode(errors='replace')
        if os.path.exists(error_file):
            with open(error_file) as f:
                said += f.read()
        tc.check('%s: session wrote its value' % body, said, '')
        return None
    with open(value_file) as f:
        return os.path.join(d, 's.png'), [int(n) for n in f.read().split()]


def column(png, x, top, bottom):
    """The grey levels (0-255) of column X of PNG from TOP to BOTTOM."""
    fmt = '\n'.join('%%[fx:int(255*p{%d,%d}.intensity)]' % (x, y) for y in range(top, bottom))
    out = subprocess.run(['convert', png, '-format', fmt, 'info:'],
                         capture_output=True, text=True).stdout
    return [int(v) for v in out.split('\n')[:bottom - top]]


def knob_rows(levels):
    """The rows darker than the bar's lightest: where the knob is."""
    lightest = max(levels)
    return [i for i, v in enumerate(levels) if v < lightest - 20]


def bars(display):
    bar_x = None
    for name, body, where in (('start', '', 'top'),
                              ('end', '(goto-char (point-max)) (recenter -1)', 'bottom')):
        got = shot(display, body)
        if not got:
            continue
        png, (left, width, top, bottom) = got
        tc.check('%s: the window keeps room for a bar' % name, width > 0, True)
        bar_x = left + width // 2
        levels = column(png, bar_x, top, bottom)
        rows = knob_rows(levels)
        tc.check('%s: the bar is drawn in that room' % name, max(levels) < 255, True)
        tc.check('%s: a knob shows' % name, bool(rows), True)
        if rows:
            # 40 of 200 lines shown: the knob is a fifth of the slot or so,
            # at the slot's end that the window shows.
            middle = (rows[0] + rows[-1]) / 2
            tc.check('%s: the knob is at the %s' % (name, where),
                     middle < len(levels) / 3 if where == 'top'
                     else middle > 2 * len(levels) / 3, True)
            tc.check('%s: the knob is short' % name, len(rows) < len(levels) / 2, True)

    # The frame keeps its size: the text takes the bar's column.
    got = shot(display, "(setq frame-inhibit-implied-resize t)"
               " (modify-frame-parameters nil '((vertical-scroll-bars)))")
    if got:
        png, (left, width, top, bottom) = got
        tc.check('off: no room kept', width, 0)
        if bar_x is not None:
            tc.check('off: the bar is gone from its column',
                     set(column(png, bar_x, top, bottom)), {255})


with xvfb(800, 700) as name:
    bars(name)

tc.finish()
