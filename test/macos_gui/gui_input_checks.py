#!/usr/bin/env python3
"""Input in a GUI frame, sent by xdotool (XTest) on a private Xvfb: keys
with their modifiers as the `ns-' modifier variables assign them, window
selection by the mouse, and the font chooser.

Usage: gui_input_checks.py TOLVA"""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from gui_input_support import require, session, xdotool  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

tc.setup(sys.argv[1])
require('xdotool', 'Xvfb')

KEYS = '(or (integerp e) (symbolp e))'


def keys(*names):
    return lambda window, env, _: xdotool(env, 'key', *names)


def window_moves(window, env, lower_top):
    # Into the upper window, then into the lower one and twice more
    # inside it.
    lower = int(lower_top)
    for x, y in ((100, 30), (100, lower + 20), (110, lower + 40), (120, lower + 60)):
        xdotool(env, 'mousemove', '--window', window, str(x), str(y))
        time.sleep(0.2)


def chooser(key):
    """Send KEY to the font chooser once it maps."""
    def drive(window, env, _):
        def later():
            found = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name',
                                    '^Font$'], env=env, capture_output=True, text=True)
            dialog = found.stdout.split()[0]
            xdotool(env, 'windowfocus', '--sync', dialog)
            # The chooser fills its list once it shows.
            time.sleep(1)
            xdotool(env, 'key', key)
        threading.Thread(target=later, daemon=True).start()
    return drive


FONT = r'''(condition-case nil
  (let ((r (x-select-font)))
    (list (fontp r 'font-spec) (format "%s" (font-get r :family))))
  (quit 'quit))'''

with xvfb(1280, 1024) as display:
    run = lambda drive, **kw: session(tc.TOLVA, display, drive, **kw)  # noqa: E731

    tc.check('keys', run(keys('a', 'shift+a', 'Left', 'shift+Left', 'F1', 'ctrl+F1', 'super+a',
                              'alt+x', 'BackSpace', 'Delete', 'Return', 'Tab', 'Escape'),
                         keep=KEYS),
             '(97 65 left S-left f1 C-f1 8388705 134217848 backspace kp-delete return tab escape)')

    tc.check('modifier variables',
             run(keys('super+a', 'super+Left', 'alt+x', 'ctrl+F1'), keep=KEYS,
                 setup="(setq ns-command-modifier '(:ordinary super :function none)"
                       " ns-alternate-modifier 'super ns-control-modifier 'hyper)"),
             '(8388705 left 8388728 H-f1)')

    tc.check('window selection by the mouse',
             run(window_moves, keep="(and (consp e) (eq (car e) 'select-window))",
                 form='(car e)',
                 setup='(setq mouse-autoselect-window t) (split-window) '
                       '(select-window (frame-first-window))',
                 report='(window-pixel-top (next-window))'),
             '(select-window)')


    for key, expected in (('Return', '((t "DejaVu Sans Mono"))'), ('Escape', '(quit)')):
        tc.check('font chooser, ' + key, run(chooser(key), keep='nil', first=FONT), expected)

tc.finish()
