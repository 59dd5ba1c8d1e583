#!/usr/bin/env python3
"""The tab bar and the title of a GUI frame on a private Xvfb
(1280x1024x24, no window manager): the editor's first frame at 0,0 in
DejaVu Sans Mono 12 (cells of 7x15 pixels at (7c, 15r)) without borders,
fringes, scroll bars or cursor.  Titles are read back with xdotool, the
screen with `import -window root PNG24:' and ImageMagick's `convert ...
info:'.

Usage: gui_tab_bar_checks.py TOLVA"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from gui_screen import pixels, require, session_env  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

TOLVA = os.path.abspath(sys.argv[1])
tc.setup(TOLVA)

require('import', 'convert', 'xdotool')

# The frame is left unnamed: its title follows `frame-title-format'.
PARAMETERS = ("((left . 0) (top . 0) (font . \"DejaVu Sans Mono-12\")"
              " (internal-border-width . 0) (left-fringe . 0) (right-fringe . 0)"
              " (menu-bar-lines . 0) (tool-bar-lines . 0) (vertical-scroll-bars)"
              " (cursor-type))")

# Each step of STEPS runs in turn in *scratch*, emptied, with D bound to
# the session's directory; after step N the screen is saved in D/N.png,
# its value written to D/N and the session waits for D/goN.
SCRIPT = r'''
(modify-frame-parameters nil '%(parameters)s)
(switch-to-buffer "*scratch*")
(erase-buffer)
(setq D %(dir)s)
(let ((n 0))
  (dolist (step '%(steps)s)
    (let ((value (eval step t)))
      (redisplay t)
      (call-process "import" nil nil nil "-window" "root"
                    (format "PNG24:%%s/%%d.png" D n))
      ;; Written whole before the checker sees it.
      (write-region (prin1-to-string value) nil (format "%%s/%%d.tmp" D n))
      (rename-file (format "%%s/%%d.tmp" D n) (format "%%s/%%d" D n))
      (while (not (file-exists-p (format "%%s/go%%d" D n))) (sleep-for 0.02))
      (setq n (1+ n)))))
(kill-tolva 0)
'''



def cell(png, c, r):
    """The pixels of cell (C, R), row by row."""
    return pixels(png, [(7 * c + i, 15 * r + j) for j in range(15) for i in range(7)])


def dark(pixel):
    """Whether every component of PIXEL is below 128."""
    inside = pixel[pixel.index('(') + 1:pixel.index(')')] if '(' in pixel else ''
    parts = inside.split(',')
    return len(parts) >= 3 and all(float(p) < 128 for p in parts[:3])


def session(display, steps, between):
    """Run STEPS (Lisp forms, text) in a session on DISPLAY.  After each
    step BETWEEN (N, value, png, env) runs before the session goes on."""
    d = tc.fresh()
    with open(os.path.join(d, 't.tl'), 'w') as f:
        f.write(SCRIPT % dict(parameters=PARAMETERS, dir=tc.lisp_str(d),
                              steps='(%s)' % '\n'.join(steps)))
    env = session_env(display, d)
    editor = subprocess.Popen([TOLVA, '-l', os.path.join(d, 't.tl')], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    try:
        for n in range(len(steps)):
            value_file = os.path.join(d, str(n))
            if not tc.wait_for(lambda: os.path.exists(value_file) or editor.poll() is not None):
                tc.check('step %d: done' % n, False, True)
                return
            if not os.path.exists(value_file):
                tc.check('step %d: done' % n, editor.stderr.read().decode(errors='replace'), '')
                return
            with open(value_file) as f:
                between(n, f.read(), os.path.join(d, '%d.png' % n), env)
            open(os.path.join(d, 'go%d' % n), 'w').close()
        editor.wait(timeout=120)
    except subprocess.TimeoutExpired:
        tc.check('session ended', False, True)
    finally:
        if editor.poll() is None:
            editor.kill()
            editor.wait()


def xdotool(env, *args):
    return subprocess.run(['xdotool', *args], env=env, capture_output=True,
                          text=True).stdout.strip()


def titles(display):
    # The unnamed frame's title follows `frame-title-format' at every
    # redisplay; a name given explicitly replaces it.
    window = []

    def between(n, value, png, env):
        if n == 0:
            found = tc.wait_for(lambda: xdotool(env, 'search', '--name', r'^\*scratch\* - X$'))
            tc.check('title: a window is named after the format', bool(found), True)
            if found:
                window.append(found.split()[0])
                tc.check('title: its name', xdotool(env, 'getwindowname', window[0]),
                         '*scratch* - X')
        elif window:
            got = tc.wait_for(lambda: xdotool(env, 'getwindowname', window[0]) == 'N'
                              and 'N')
            tc.check('title: the explicit name', got or xdotool(env, 'getwindowname', window[0]),
                     'N')

    session(display, ['(progn (setq frame-title-format "%b - X") (redisplay t) t)',
                      '(progn (modify-frame-parameters nil \'((name . "N"))) (redisplay t) t)'],
            between)


TAB_BAR = '''(progn
  (define-key global-map [tab-bar]
    '(keymap (t1 menu-item " One " ignore) (t2 menu-item " Two " ignore)))
  (modify-frame-parameters nil '((tab-bar-lines . 1)))
  (insert "a")
  (redisplay t)
  (list (tab-bar-height) (tab-bar-height nil t)))'''


def tab_bar(display):
    # Two tabs make a bar one line (15 pixels) high; the text starts
    # below it.
    def between(n, value, png, env):
        tc.check('tab bar: its height in lines and pixels', value, '(1 15)')
        tc.check('tab bar: "a" in cell (0,1)', any(dark(p) for p in cell(png, 0, 1)), True)
        tc.check('tab bar: " One " shows "O" in cell (1,0)',
                 any(dark(p) for p in cell(png, 1, 0)), True)
        tc.check('tab bar: " Two " shows "T" in cell (6,0)',
                 any(dark(p) for p in cell(png, 6, 0)), True)

    session(display, [TAB_BAR], between)


# The next press of mouse-1, as (EVENT AREA CAPTION-OF-THE-TAB); the
# reader hands the `tab-bar' prefix over first and leaves the area as
# (tab-bar).
PRESS = """(let ((e (read-event)))
  (while (not (eq (car-safe e) 'down-mouse-1)) (setq e (read-event)))
  (let ((p (nth 1 e)))
    (list (car e) (nth 1 p) (and (consp (nth 4 p)) (nth 4 p)))))"""


def click(display):
    # A press on " Two " (pixels 35 to 69 of the bar) reaches Lisp as a
    # press on the frame's tab bar carrying the tab's caption, key and
    # binding; one right of every tab carries no caption.
    def between(n, value, png, env):
        if n == 0:
            subprocess.run(['xdotool', 'mousemove', '52', '7', 'click', '1'], env=env)
        elif n == 1:
            tc.check('click: the press on " Two "', value,
                     '(down-mouse-1 (tab-bar) (#(" Two " 0 5 (menu-item (t2 ignore nil))) . 0))')
            subprocess.run(['xdotool', 'mousemove', '300', '7', 'click', '1'], env=env)
        else:
            tc.check('click: a press right of the tabs', value, '(down-mouse-1 (tab-bar) nil)')

    session(display, [TAB_BAR, PRESS, PRESS], between)


with xvfb(1280, 1024) as name:
    titles(name)
    tab_bar(name)
    click(name)

# A frame without a tab-bar window (batch) has no tab-bar height.
tc.check('batch: no tab bar', tc.run('(princ (tab-bar-height nil t))')[1], '0')

tc.finish()
