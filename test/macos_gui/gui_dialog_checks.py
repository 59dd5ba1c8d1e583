#!/usr/bin/env python3
"""Dialog boxes on a private Xvfb: `x-popup-dialog' answered with keys sent
by xdotool to each dialog as it maps, Lisp timers running while one is
up, and the errors of a dialog that cannot be shown.

Usage: gui_dialog_checks.py TOLVA"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from gui_input_support import require  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

tc.setup(sys.argv[1])
require('xdotool', 'Xvfb')
TOLVA = sys.argv[1]


def top_levels(env, pid):
    """The visible top-level windows of process PID."""
    out = subprocess.run(['xdotool', 'search', '--onlyvisible', '--maxdepth', '1', '--pid',
                          str(pid), '--name', ''], env=env, capture_output=True, text=True).stdout
    return set(out.split())


def run(display, form, answers):
    """Evaluate FORM in an editor on DISPLAY; for each dialog that maps,
    wait the given seconds, then send its keys.  The printed value of FORM,
    or what went wrong."""
    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, DISPLAY=display, HOME=d, XDG_CONFIG_HOME=d + '/config',
                   XDG_DATA_HOME=d + '/data', XDG_CACHE_HOME=d + '/cache',
                   XDG_RUNTIME_DIR=d, NO_AT_BRIDGE='1', LANG='C.UTF-8')
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        with open(os.path.join(d, 't.tl'), 'w') as f:
            f.write('(modify-frame-parameters nil \'((name . "T") (left . 0) (top . 0)))\n'
                    '(redisplay t)\n'
                    '(write-region "" nil "%s/ready")\n'
                    '(while (not (file-exists-p "%s/go")) (sleep-for 0.02))\n'
                    '(write-region (prin1-to-string %s) nil "%s/out")\n'
                    '(kill-tolva 0)\n' % (d, d, form, d))
        editor = subprocess.Popen([TOLVA, '-l', os.path.join(d, 't.tl')], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(d, 'ready')):
                if editor.poll() is not None or time.monotonic() > deadline:
                    return 'not ready: ' + editor.stderr.read().decode(errors='replace')
                time.sleep(0.02)
            # The frame and the windows GTK keeps are no dialogs.
            before = top_levels(env, editor.pid)
            # Pop-ups at the mouse want it over the frame.
            subprocess.run(['xdotool', 'mousemove', '200', '200'], env=env)
            open(os.path.join(d, 'go'), 'w').close()
            for wait, keys in answers:
                deadline = time.monotonic() + 30
                while True:
                    new = top_levels(env, editor.pid) - before
                    if new:
                        break
                    if editor.poll() is not None or time.monotonic() > deadline:
                        return 'no dialog mapped'
                    time.sleep(0.05)
                dialog = sorted(new)[0]
                time.sleep(wait)
                subprocess.run(['xdotool', 'windowfocus', '--sync', dialog], env=env)
                subprocess.run(['xdotool', 'key'] + keys.split(), env=env)
                while dialog in top_levels(env, editor.pid) and editor.poll() is None:
                    time.sleep(0.05)
                before.add(dialog)
            editor.wait(timeout=60)
        finally:
            if editor.poll() is None:
                editor.kill()
                editor.wait()
        out = os.path.join(d, 'out')
        if not os.path.exists(out):
            return 'no result: status %s' % editor.returncode
        with open(out) as f:
            return f.read()


with xvfb(1280, 1024) as display:
    tc.check('buttons, the only button, Escape and too many items',
             run(display,
                 """(list (x-popup-dialog t '("Save?" ("Yes" . yes) ("No" . no)))
                          (x-popup-dialog t '("Save?" ("Yes" . yes) ("No" . no)))
                          (x-popup-dialog t '("Note"))
                          (condition-case nil (x-popup-dialog t '("Save?" ("Yes" . yes)))
                            (quit 'q))
                          (condition-case e
                              (x-popup-dialog t (cons "Many" (let (l) (dotimes (i 11)
                                (push (cons (number-to-string (- 11 i)) (- 11 i)) l)) l)))
                            (error (cdr e))))""",
                 [(0, 'Return'), (0, 'Tab Return'), (0, 'Return'), (0, 'Escape')]),
             '(yes no t q ("Too many dialog items"))')

    tc.check('a timer runs while the dialog is up',
             run(display,
                 """(let* ((ran nil) (tt (time-convert (time-add nil 0.5) 'list)))
                      (push (vector nil (nth 0 tt) (nth 1 tt) (nth 2 tt) nil
                                    (lambda () (setq ran t)) nil nil (nth 3 tt) nil)
                            timer-list)
                      (list (x-popup-dialog t '("Wait" ("Go" . go))) ran))""",
                 [(1.5, 'Return')]),
             '(go t)')

    tc.check('a boundary between buttons is passed over',
             run(display, """(x-popup-dialog t '("Pick" ("A" . a) nil ("B" . b)))""",
                 [(0, 'Tab Return')]),
             'b')

    menu = """'("T" ("P" ("A" . a) ("B" . b)))"""
    tc.check('pop-up menus answered by keys, a timer running under the second',
             run(display,
                 """(let* ((seen 'none) (tt (time-convert (time-add nil 1.0) 'list)))
                      (list (x-popup-menu t %s)
                            (progn
                              (push (vector nil (nth 0 tt) (nth 1 tt) (nth 2 tt) nil
                                            (lambda () (setq seen (menu-or-popup-active-p)))
                                            nil nil (nth 3 tt) nil)
                                    timer-list)
                              (x-popup-menu t %s))
                            (x-popup-menu t %s)
                            seen (menu-or-popup-active-p)))""" % (menu, menu, menu),
                 [(0, 'Down Return'), (2, 'Down Down Return'), (0, 'Escape')]),
             '(a b nil t nil)')

    # A quit request from outside asks first; Cancel keeps the editor.
    for keys, pending in (('Escape', 'nil'), ('Return', 't')):
        tc.check('the quit request confirmed with ' + keys,
                 run(display, "(let ((ns-confirm-quit t)) (x-close-connection nil) (input-pending-p))",
                     [(0, keys)]),
                 pending)

tc.finish()
