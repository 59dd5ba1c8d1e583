"""What the GUI screen checks share: the environment of an editor session
on a private X display, with HOME and the XDG directories in the
session's own directory, and the pixels of a screenshot as ImageMagick
reads them, the skip when a tool they need is missing, and the run of a
session that is focused, told to go and answered at its handshakes."""
import os
import shutil
import subprocess
import sys

from xvfb_display import SKIP

import tolva_checks as tc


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


def frame_window(env):
    """The X window of the session's frame named T, or None."""
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^T$'],
                           env=env, capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def run_focused(tolva, display, d, label, actions=None):
    """Run the session script D/t.tl on DISPLAY: once it writes D/state,
    focus its frame (named T) and write D/go, then wait for it to end.
    ACTIONS maps a handshake name to a function of (the session's
    environment, D, the frame's window): when the session writes
    D/NAME.ready the function runs, then D/NAME.go lets the session go on.
    The text of D/value, or None after saying, under LABEL, what went
    wrong."""
    env = session_env(display, d)
    editor = subprocess.Popen([tolva, '-l', os.path.join(d, 't.tl')], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    try:
        if not tc.wait_for(lambda: os.path.exists(os.path.join(d, 'state'))
                           or editor.poll() is not None):
            tc.check('%s: ready' % label, False, True)
            return None
        window = frame_window(env)
        if window:
            subprocess.run(['xdotool', 'windowfocus', '--sync', window], env=env)
        open(os.path.join(d, 'go'), 'w').close()
        answer_handshakes(editor, env, d, dict(actions or {}))
        editor.wait(timeout=120)
    except subprocess.TimeoutExpired:
        tc.check('%s: session ended' % label, False, True)
        return None
    finally:
        if editor.poll() is None:
            editor.kill()
            editor.wait()
    err = editor.stderr.read().decode(errors='replace')
    value_file = os.path.join(d, 'value')
    if not os.path.exists(value_file):
        tc.check('%s: session wrote its value' % label, err, '')
        return None
    with open(value_file) as f:
        return f.read()


def answer_handshakes(editor, env, d, pending):
    """Run the action of each handshake in PENDING (name to action) that
    the session reaches, in the order it reaches them, until none is left
    or the session ends."""
    def reached():
        return ([name for name in pending if os.path.exists(os.path.join(d, name + '.ready'))]
                or editor.poll() is not None)

    while pending:
        ready = tc.wait_for(reached)
        # The session ended, or hangs: its wait says so.
        if not isinstance(ready, list) or not ready:
            return
        for name in ready:
            pending.pop(name)(env, d, frame_window(env))
            open(os.path.join(d, name + '.go'), 'w').close()
