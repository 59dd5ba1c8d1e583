#!/usr/bin/env python3
"""The mouse highlight and help echo in a GUI frame, driven by xdotool on a
private Xvfb: "def" of "abc def ghi" has a `mouse-face' whose background is
pure green and the help "tip", " ghi" the help "tip2" that asks for no key
substitution.  With the mouse over "e" the cells of "d" and "f" turn green
in a screenshot and `show-help-function' gets "tip"; with the mouse away
they turn white again and it gets nil.  With `substitute-command-keys'
made `upcase', "tip" arrives as "TIP" and "tip2" unchanged.  ImageMagick
reads the pixels.

Usage: gui_highlight_checks.py TOLVA"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from gui_input_support import require, session, xdotool  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

tc.setup(sys.argv[1])
require('xdotool', 'Xvfb', 'import', 'convert')

# The key "u" makes key substitution `upcase' for the second pass.
SETUP = r'''
(erase-buffer)
(insert "abc def ghi")
(make-face 'highlight)
(set-face-attribute 'highlight nil :background "#00ff00")
(put-text-property 5 8 'mouse-face 'highlight)
(put-text-property 5 8 'help-echo "tip")
(put-text-property 8 12 'help-echo (propertize "tip2" 'help-echo-inhibit-substitution t))
(defvar help-record nil)
(setq show-help-function (lambda (help) (push help help-record)))
'''

# What the driver saw: the pixels asked for after each step.
seen = []
GREEN, WHITE = '0,255,0', '255,255,255'


def pixels(window, env, points):
    """The colours of POINTS (window pixels) in a screenshot of WINDOW, as
    "R,G,B" with components 0 to 255."""
    with tempfile.TemporaryDirectory() as d:
        shot = os.path.join(d, 'w.png')
        subprocess.run(['import', '-window', window, shot], env=env, check=True,
                       capture_output=True)
        form = ','.join('%%[fx:int(255*p{%d,%d}.%s+0.5)]' % (x, y, c)
                        for x, y in points for c in 'rgb')
        values = subprocess.run(['convert', shot, '-format', form, 'info:'], env=env,
                                capture_output=True, text=True).stdout.strip().split(',')
        return [','.join(values[i:i + 3]) for i in range(0, len(values), 3)]


def settle(window, env, points, want):
    """The colours of POINTS once they all are WANT, or as they are after
    a generous wait (the editor draws on its own time)."""
    deadline = time.monotonic() + 20
    while True:
        got = pixels(window, env, points)
        if all(c == want for c in got) or time.monotonic() > deadline:
            return got
        time.sleep(0.05)


def drive(window, env, report):
    d_and_f = [(29, 14), (47, 14)]
    xdotool(env, 'mousemove', '--window', window, '35', '7')
    seen.append(('over "e"', settle(window, env, d_and_f, GREEN)))
    xdotool(env, 'mousemove', '--window', window, '300', '300')
    seen.append(('away', settle(window, env, d_and_f[:1], WHITE)))
    xdotool(env, 'key', 'u')
    xdotool(env, 'mousemove', '--window', window, '35', '7')
    settle(window, env, d_and_f, GREEN)
    # Over " ghi" the highlight goes: once it has, the editor has seen
    # that motion, and the next cannot be merged with it.
    xdotool(env, 'mousemove', '--window', window, '63', '7')
    settle(window, env, d_and_f[:1], WHITE)
    xdotool(env, 'mousemove', '--window', window, '300', '300')
    settle(window, env, d_and_f[:1], WHITE)


with xvfb(1280, 1024) as display:
    got = session(tc.TOLVA, display, drive, setup=SETUP,
                  keep="(and (eq e ?u) (fset 'substitute-command-keys 'upcase) nil)",
                  result='(mapconcat (lambda (h) (if h (substring-no-properties h) "nil"))'
                  ' (reverse help-record) " ")')

tc.check('pixels of "d" and "f" with the mouse over "e"', seen[0][1] if seen else None,
         [GREEN, GREEN])
tc.check('pixel of "d" with the mouse away', seen[1][1] if len(seen) > 1 else None, [WHITE])


def merged(text):
    """The words of the printed string TEXT, repeats merged."""
    out = []
    for word in text.strip().strip('"').split():
        if not out or out[-1] != word:
            out.append(word)
    return ' '.join(out)


tc.check('help shown, repeats merged', merged(got), 'tip nil TIP tip2 nil')
tc.finish()
