"""A GUI session for the input checks: the editor started on a private
Xvfb (1280x1024x24, no window manager) with its first frame made by
start-up, HOME and the XDG directories in a fresh directory D, and GTK's
own simple input method.  The frame is named T and shows "hello world" in
*scratch*; once it says "ready" (in D/state) the driver focuses it and
sends input with xdotool, the editor reads the events with `read-event'
until none comes for 5 seconds and writes those the check keeps to D/out."""
import os
import subprocess
import sys
import tempfile
import time

from gui_screen import require  # noqa: F401  (the checks take it from here)

FRAME_PARAMETERS = ("((name . \"T\") (left . 0) (top . 0) (font . \"DejaVu Sans Mono-12\")"
                    " (internal-border-width . 0) (left-fringe . 0) (right-fringe . 0)"
                    " (menu-bar-lines . 0) (tool-bar-lines . 0))")

SCRIPT = r'''
(modify-frame-parameters nil '%(parameters)s)
(switch-to-buffer "*scratch*")
(erase-buffer)
(insert "hello world")
%(setup)s
(redisplay t)
(write-region (format "ready %%S" %(report)s) nil "%(dir)s/state.new")
(rename-file "%(dir)s/state.new" "%(dir)s/state")
(while (not (file-exists-p "%(dir)s/go")) (sleep-for 0.02))
(let ((kept (and %(first_p)s (list %(first)s))) e)
  (while (setq e (read-event nil nil 5))
    (when %(keep)s (push %(form)s kept)))
  (setq kept (nreverse kept))
  (write-region (prin1-to-string %(result)s) nil "%(dir)s/out"))
(kill-tolva 0)
'''



def session(tolva, display, drive, setup='', keep='t', form='e', report='nil', first=None,
            result='kept'):
    """Run a session on DISPLAY; DRIVE(window, env, report) sends the
    input, REPORT being what the editor's REPORT form gave (as text).
    FIRST, when given, is a form evaluated once the input may come, its
    value kept before the events.
    Return the printed value of RESULT, by default the list of kept
    events (`kept'), or a text saying what went wrong."""
    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, DISPLAY=display, GTK_IM_MODULE='gtk-im-context-simple',
                   HOME=d, XDG_CONFIG_HOME=d + '/config', XDG_DATA_HOME=d + '/data',
                   XDG_CACHE_HOME=d + '/cache', XDG_RUNTIME_DIR=d, NO_AT_BRIDGE='1',
                   LANG='C.UTF-8')
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        env.pop('XMODIFIERS', None)
        with open(os.path.join(d, 't.tl'), 'w') as f:
            f.write(SCRIPT % dict(parameters=FRAME_PARAMETERS, setup=setup, keep=keep,
                                  form=form, report=report, dir=d, result=result,
                                  first_p='t' if first else 'nil', first=first or 'nil'))
        editor = subprocess.Popen([tolva, '-l', os.path.join(d, 't.tl')], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        try:
            state = os.path.join(d, 'state')
            deadline = time.monotonic() + 60
            while not os.path.exists(state):
                if editor.poll() is not None or time.monotonic() > deadline:
                    return 'no ready state: %s' % editor.stderr.read().decode(errors='replace')
                time.sleep(0.02)
            with open(state) as f:
                answer = f.read()[len('ready '):]
            found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^T$'],
                                   env=env, capture_output=True, text=True).stdout.split()
            if not found:
                return 'no window named T'
            window = found[0]
            subprocess.run(['xdotool', 'windowfocus', '--sync', window], env=env, check=True)
            open(os.path.join(d, 'go'), 'w').close()
            drive(window, env, answer)
            editor.wait(timeout=60)
        finally:
            if editor.poll() is None:
                editor.kill()
                editor.wait()
        out = os.path.join(d, 'out')
        if not os.path.exists(out):
            return 'no events written: status %s' % editor.returncode
        with open(out) as f:
            return f.read()


def xdotool(env, *args):
    subprocess.run(['xdotool'] + list(args), env=env, check=True)
