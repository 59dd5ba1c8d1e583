#!/usr/bin/python3
"""One side of gui-draw on a private Xvfb: the Tolva side (TOLVA -Q -l
GUI_DRAW_TL, which writes its seconds to $D/out) or the C peer, which
prints them.  Each side saves its final screen as $D/screen.ppm.  Prints
the checksum of that screen, then the seconds the 500 redraws took; fails
when the screen shows no text, so that a side cannot pass by drawing
nothing.

Usage: drive.py tolva TOLVA GUI_DRAW_TL
       drive.py peer PROGRAM
"""
import hashlib
import os
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, 'test', 'support'))
from ppm_image import dark_pixels  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

# Fewer dark pixels than this is a screen without the 50 lines of text.
MIN_INK = 5000


# A white root: only drawn text is dark.
with xvfb(1280, 1024, extra=('-wr',)) as name, tempfile.TemporaryDirectory() as d:
    env = dict(os.environ, DISPLAY=name, D=d)
    if sys.argv[1] == 'tolva':
        argv = [sys.argv[2], '-Q', '-l', sys.argv[3]]
    else:
        argv = sys.argv[2:]
    run = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        sys.exit('%s ended with status %d' % (argv[0], run.returncode))
    if sys.argv[1] == 'tolva':
        with open(os.path.join(d, 'out')) as out:
            seconds = out.read()
    else:
        seconds = run.stdout
    with open(os.path.join(d, 'screen.ppm'), 'rb') as f:
        screen = f.read()
    if dark_pixels(screen) < MIN_INK:
        sys.exit('%s drew no text: the screen has %d dark pixels' % (argv[0], dark_pixels(screen)))
    print(hashlib.md5(screen).hexdigest())
    sys.stdout.write(seconds)
