#!/usr/bin/env python3
"""The GUI display from Lisp: its variables in a batch run without a
display, then opened on a private Xvfb of 1280x800x24: the display
queries, colour names, a wait for a process that runs the GTK loop, and
the monitor list.

Usage: gui_display_checks.py TOLVA"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

tc.setup(sys.argv[1])


def value(expr, env=None):
    """The printed value of EXPR in a batch run."""
    status, out, err = tc.run('(prin1 %s)\n' % expr, env_extra=env)
    return out if status == 0 else 'status %d: %s' % (status, err)


# Without a display: the variables and features exist, the queries say no
# display is open, and a bad display name is an error.
tc.check('batch', value('''
(list (featurep 'ns) (featurep 'cocoa) ns-alternate-modifier ns-right-alternate-modifier
      ns-command-modifier ns-function-modifier ns-use-native-fullscreen
      x-toolkit-scroll-bars ns-scroll-event-delta-factor
      (get 'meta 'modifier-value) (get 'super 'modifier-value) initial-window-system
      (condition-case e (x-display-pixel-width) (error (cdr e)))
      (condition-case e (x-open-connection 5) (error e))
      (condition-case e (x-open-connection ":nosuch") (error (cdr e))))''', {'DISPLAY': ''}),
         '(t t meta left super none t t 1.0 134217728 8388608 nil '
         '("Nextstep windows are not in use or not initialized") '
         '(wrong-type-argument stringp 5) ("Display on :nosuch not responding.\n"))')

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       '..', '..', 'etc', 'rgb.txt')) as f:
    colour_lines = sum(1 for line in f if line.split() and line.split()[0].isdigit())

with xvfb() as name:
    env = {'DISPLAY': name}
    open_it = '(x-open-connection "%s")' % name

    tc.check('display queries', value('''
(list %s (x-display-list) (x-display-pixel-width) (x-display-pixel-height)
      (x-display-mm-width) (x-display-mm-height) (x-display-screens) (x-display-planes)
      (x-display-color-cells) (x-display-visual-class) (xw-display-color-p)
      (x-display-grayscale-p) (x-server-max-request-size) %s
      (condition-case e (x-display-planes (frame-terminal))
        (error (string-match "\\\\`Terminal [0-9]+ is not a Nextstep display\\\\'" (cadr e))))
      (frame-parameter nil 'name))''' % (open_it, open_it), env),
             '(nil ("%s") 1280 800 353 220 1 24 16777216 direct-color t t nil nil 0 "F1")'
             % name)

    tc.check('colours', value('''
(progn %s
  (list (xw-color-values "#f00") (xw-color-values "rgb:f/0/0")
        (xw-color-values "0.5 0.5 1.0 Blue") (xw-color-values "0.5 1.5 0")
        (xw-color-values "LightGoldenrod2")
        (equal (xw-color-values "lightgoldenrod2") (xw-color-values "LightGoldenrod2"))
        (xw-color-defined-p "nosuch") (condition-case e (xw-color-values 'red) (error e))
        (= (length (ns-list-colors)) %d)
        (xw-color-defined-p 'red)))''' % (open_it, colour_lines), env),
             '((65535 0 0) (65535 0 0) (32768 32768 65535) nil (61166 56540 33410) t nil '
             '(wrong-type-argument stringp red) t t)')

    # Output a child writes after 0.2 s ends the wait then, not at its
    # 2 s limit; a wait with nothing to read lasts its whole limit.
    tc.check('process wait', value('''
(progn %s
  (let ((p (make-process :name "s" :buffer "o" :command '("sh" "-c" "sleep 0.2; echo hi")))
        (t0 (float-time)))
    (list (accept-process-output p 2) (< (- (float-time) t0) 1.0)
          (let ((t1 (float-time)))
            (list (accept-process-output nil 0.3) (>= (- (float-time) t1) 0.3)))
          (save-current-buffer (set-buffer "o") (buffer-substring 1 4)))))''' % open_it, env),
             '(t t (nil t) "hi\n")')

    tc.check('monitors', value('''
(progn %s
  (let ((m (car (ns-display-monitor-attributes-list))))
    (list (assq 'geometry m) (cdr (assq 'source m)) (cdr (assq 'frames m)))))''' % open_it,
                                env),
             '((geometry 0 0 1280 800) "NS" nil)')

tc.finish()
