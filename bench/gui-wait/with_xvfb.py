#!/usr/bin/python3
"""Run the command given on a private Xvfb, with DISPLAY naming it."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..',
                                'test', 'support'))
from xvfb_display import xvfb  # noqa: E402

with xvfb() as name:
    sys.exit(subprocess.run(sys.argv[1:], env=dict(os.environ, DISPLAY=name)).returncode)
