"""What the GUI screen checks share: the environment of an editor session
on a private X display, with HOME and the XDG directories in the
session's own directory, and the pixels of a screenshot as ImageMagick
reads them, and the skip when a tool they need is missing."""
import os
import shutil
import subprocess
import sys

from xvfb_display import SKIP


def session_env(display, d):
    """The environment of a session on DISPLAY whose directory is D."""
    env = dict(os.environ, DISPLAY=display, HOME=d, XDG_CONFIG_HOME=d + '/config',
               XDG_DATA_HOME=d + '/data', XDG_CACHE_HOME=d + '/cache', XDG_RUNTIME_DIR=d,
               NO_AT_BRIDGE='1', LANG='C.UTF-8')
    env.pop('DBUS_SESSION_BUS_ADDRESS', None)
    return env


def pixels(png, points):
    """The pixels of PNG at POINTS, a list of (x, y), as ImageMagick prints
    them ("srgb(255,255,255)")."""
    if not points:
        return []
    fmt = '\n'.join('%%[pixel:p{%d,%d}]' % p for p in points)
    out = subprocess.run(['convert', png, '-format', fmt, 'info:'],
                         capture_output=True, text=True).stdout
    return out.split('\n')[:len(points)]


def require(*tools):
    """Skip the check, saying so, unless every one of TOOLS is installed."""
    for tool in tools:
        if not shutil.which(tool):
            print('SKIP: %s is not installed' % tool)
            sys.exit(SKIP)
