#!/usr/bin/env python3
"""Mouse buttons and the wheel in a GUI frame, sent by xdotool (XTest) on
a private Xvfb: the clicks and wheel turns at a character of the text,
with that character's buffer position.  It needs positions in pixels:
until the frame lays its text out in pixels it skips, saying so.

Usage: gui_mouse_checks.py TOLVA"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from gui_input_support import require, session, xdotool  # noqa: E402
from xvfb_display import SKIP, xvfb  # noqa: E402

tc.setup(sys.argv[1])
require('xdotool', 'Xvfb')

pixel_positions = []


def clicks(window, env, report):
    pixel_positions.append(report)
    # Cell 3 of line 1 (7x15 cells): the character at position 4.
    xdotool(env, 'mousemove', '--window', window, '24', '7')
    for button in ('1', '2', '4', '5'):
        xdotool(env, 'click', button)


def moves_to(*xs):
    """A drive moving the mouse to each X of line 1 in turn."""
    def drive(window, env, report):
        for x in xs:
            xdotool(env, 'mousemove', '--window', window, str(x), '7')
            time.sleep(0.3)
    return drive


with xvfb(1280, 1024) as display:
    # While `track-mouse' is on, motion over the frame is read as
    # mouse-movement events carrying where the mouse is now.
    motion = dict(keep="(eq (car-safe e) 'mouse-movement)",
                  form='(list (nth 1 (nth 1 e)) (nth 2 (nth 1 e)))')
    tracked = session(tc.TOLVA, display, moves_to(24, 100), setup='(setq track-mouse t)',
                      **motion)
    # Motion is reported once per glyph the mouse enters: twice inside the
    # tab (0 to 56) is one report, whatever the character cells there.
    by_glyph = session(tc.TOLVA, display, moves_to(10, 30, 60, 66),
                       setup='(setq track-mouse t) (goto-char 1) (insert "\t")', **motion)
    # Fine-grained tracking reports every pixel, even inside one glyph.
    by_pixel = session(tc.TOLVA, display, moves_to(60, 61),
                       setup='(setq track-mouse t mouse-fine-grained-tracking t)', **motion)
    got = session(tc.TOLVA, display, clicks,
                  keep="(and (consp e) (string-match \"mouse\\\\|wheel\" (symbol-name (car e))))",
                  form='(cons (car e) (cons (nth 1 (nth 1 e)) (nthcdr 2 e)))',
                  report='(list (frame-char-width) (nth 1 (posn-at-x-y 24 7)))')

if pixel_positions and pixel_positions[0] != '(7 4)':
    print('SKIP: positions in the GUI frame are not in pixels yet '
          '((frame-char-width) and the position at 24,7: %s)' % pixel_positions[0])
    sys.exit(SKIP)
tc.check('clicks and wheel', got,
         '((down-mouse-1 4) (mouse-1 4) (down-mouse-2 4) (mouse-2 4) '
         '(wheel-up 4 1 1 (0.0 . 15.0)) (wheel-down 4 1 1 (0.0 . -15.0)))')
tc.check('motion tracked', tracked, '((4 (24 . 7)) (12 (100 . 7)))')
tc.check('motion inside one wide glyph', by_glyph, '((1 (10 . 7)) (2 (60 . 7)) (3 (66 . 7)))')
tc.check('fine-grained motion', by_pixel, '((9 (60 . 7)) (9 (61 . 7)))')
tc.finish()
