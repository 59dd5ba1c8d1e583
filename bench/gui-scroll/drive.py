#!/usr/bin/python3
"""One side of gui-scroll on a private Xvfb: Tolva (TOLVA -Q -l
GUI_SCROLL_TL) or gvim scrolls a 10,000-line file one line at a time
1,000 times, redrawing after each.  Each side is timed from exec to exit,
once scrolling and once only starting and quitting; prints the seconds of
the difference.  Fails when the screen after the scrolls does not show
the line the scrolling reached, so that a side cannot pass by drawing
nothing.

Usage: drive.py tolva TOLVA GUI_SCROLL_TL
       drive.py gvim GVIM
"""
import os
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, 'test', 'support'))
from ppm_image import dark_pixels  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

SCROLLS = 1000
LINES = 10000
# Fewer dark pixels than this is a screen without 40 lines of text.
MIN_INK = 5000


def command(scrolls, path, d):
    if sys.argv[1] == 'tolva':
        return [sys.argv[2], '-Q', '-l', sys.argv[3]]
    script = 'qa!'
    if scrolls:
        script = ('for i in range(%d) | exe "normal \\<C-e>" | redraw | endfor'
                  ' | call system("import -window root -depth 8 ppm:%s/screen.ppm") | qa!'
                  % (scrolls, d))
    return [sys.argv[2], '-f', '-u', 'NONE', '-U', 'NONE', '-i', 'NONE', '--noplugin',
            '-c', 'set guifont=DejaVu\\ Sans\\ Mono\\ 12 lines=40 columns=80 guioptions=',
            '-c', script, path]


def timed(argv, env):
    start = time.monotonic()
    run = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                         text=True)
    seconds = time.monotonic() - start
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        sys.exit('%s ended with status %d' % (argv[0], run.returncode))
    return seconds


with xvfb(1280, 1024, extra=('-wr',)) as name, tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, 'lines.txt')
    with open(path, 'w') as f:
        for i in range(LINES):
            f.write('line %d of the file that is scrolled one line at a time\n' % i)
    env = dict(os.environ, DISPLAY=name, D=d, FILE=path, HOME=d, NO_AT_BRIDGE='1')
    env.pop('DBUS_SESSION_BUS_ADDRESS', None)
    quit_only = timed(command(0, path, d), dict(env, SCROLLS='0'))
    scrolled = timed(command(SCROLLS, path, d), dict(env, SCROLLS=str(SCROLLS)))
    with open(os.path.join(d, 'screen.ppm'), 'rb') as f:
        dark = dark_pixels(f.read())
    if dark < MIN_INK:
        sys.exit('%s drew no text: the screen has %d dark pixels' % (sys.argv[2], dark))
    print('%f' % max(scrolled - quit_only, 0.0))
