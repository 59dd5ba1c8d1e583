#!/usr/bin/env python3
"""The tool bar of a GUI frame on a private Xvfb: a click on a button sends
the tool-bar event of its item, with the modifiers held.

Usage: gui_toolbar_checks.py TOLVA"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from gui_input_support import require, session, xdotool  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

tc.setup(sys.argv[1])
require('xdotool', 'Xvfb')

# A 16 x 16 diamond.
DIAMOND = 'P1 16 16 ' + ' '.join('1' if abs(x - 7.5) + abs(y - 7.5) < 7 else '0'
                                for y in range(16) for x in range(16))
SETUP = '''
(define-key global-map [tool-bar hello]
  '(menu-item "Hello" ignore :image (image :type pbm :data "%s") :help "Say hello"))
(modify-frame-parameters nil '((tool-bar-lines . 1)))
''' % DIAMOND
# The first button sits at the bar's left end, the bar at the window's top.
BUTTON = ('14', '16')


def click(window, env, _):
    xdotool(env, 'mousemove', '--window', window, *BUTTON)
    xdotool(env, 'click', '1')
    xdotool(env, 'keydown', 'shift')
    xdotool(env, 'click', '1')
    xdotool(env, 'keyup', 'shift')


with xvfb(1280, 1024) as display:
    tc.check('clicks on a button send its tool-bar event, modifiers and all',
             session(sys.argv[1], display, click, setup=SETUP,
                     keep="(and (consp e) (consp (cdr e)) (consp (nth 1 e))"
                          " (equal (cdr (nth 1 e)) '((tool-bar))))",
                     form='(car e)'),
             '(hello S-hello)')

tc.finish()
