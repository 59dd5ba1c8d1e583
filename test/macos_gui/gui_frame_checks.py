#!/usr/bin/env python3
"""GUI frames from Lisp: `x-create-frame' without a display, then on a
private Xvfb of 1280x800x24 with no window manager: the default
parameters, creation errors that leave no frame, parameter errors that
keep the old value, the painted background, the window's geometry and
map state as xwininfo sees them, a size imposed from outside, an own full
screen, opacity, pointer warping and deletion.  The window system's view
of the window (xdotool, xwininfo, xprop, ImageMagick's import and convert)
is the judge.

Usage: gui_frame_checks.py TOLVA"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from xvfb_display import SKIP, xvfb  # noqa: E402

tc.setup(sys.argv[1])

for tool in ('xdotool', 'xwininfo', 'xprop', 'import', 'convert'):
    if not shutil.which(tool):
        print('SKIP: %s is not installed' % tool)
        sys.exit(SKIP)

tc.check('batch', tc.run('(prin1 (condition-case e (x-create-frame nil) (error (cdr e))))',
                         {'DISPLAY': ''})[1],
         '("Nextstep windows are not in use or not initialized")')

# The frame every X check makes, and the outside programs' answers: W is
# the window named T; geometry is (X Y WIDTH HEIGHT MAP-STATE) from
# xwininfo; a pixel is RRGGBB from a screenshot of the root window.
PRELUDE = r'''
(defvar P '((name . "T") (font . "DejaVu Sans Mono-12") (width . 80) (height . 24)
            (left . 0) (top . 0) (menu-bar-lines . 0) (tool-bar-lines . 0) (foo . 42)))
(defvar D (getenv-internal "DISPLAY"))
(defvar shot (expand-file-name "shot.png" (getenv-internal "CHECK_DIR")))
(defun out (program &rest args)
  (save-current-buffer
    (set-buffer (get-buffer-create " out"))
    (erase-buffer)
    (apply #'call-process program nil t nil args)
    (buffer-string)))
(defun field (regexp s)
  (and (string-match regexp s) (substring s (match-beginning 1) (match-end 1))))
(defun pixel (x y)
  (call-process "import" nil nil nil "-window" "root" "-display" D (concat "PNG24:" shot))
  (out "convert" shot "-format" (format "%%[hex:p{%d,%d}]" x y) "info:"))
(defun W () (field "\\([0-9]+\\)" (out "xdotool" "search" "--name" "^T$")))
(defun geometry ()
  (let ((s (out "xwininfo" "-id" (W))))
    (list (string-to-number (field "Absolute upper-left X: *\\(-?[0-9]+\\)" s))
          (string-to-number (field "Absolute upper-left Y: *\\(-?[0-9]+\\)" s))
          (string-to-number (field "Width: *\\([0-9]+\\)" s))
          (string-to-number (field "Height: *\\([0-9]+\\)" s))
          (field "Map State: *\\([A-Za-z]+\\)" s))))
(x-open-connection D)
'''


def value(expr, env):
    status, out, err = tc.run('(prin1 %s)\n' % expr, env, prelude=PRELUDE)
    return out if status == 0 else 'status %d: %s' % (status, err[-2000:])


with xvfb() as name, tempfile.TemporaryDirectory() as work:
    env = {'DISPLAY': name, 'CHECK_DIR': work}

    tc.check('defaults', value(r'''
(let* ((f (x-create-frame P)) (g (x-create-frame '((font . "DejaVu Sans Mono-12")))))
  (list (framep f) (window-system f) (frame-parameter f 'name)
        (frame-parameter f 'window-id) (frame-parameter g 'window-id)
        (frame-text-cols f) (frame-text-lines f) (frame-char-width f) (frame-char-height f)
        (frame-visible-p f) (frame-parameter f 'foreground-color)
        (frame-parameter f 'background-color) (frame-parameter f 'cursor-type)
        (frame-parameter f 'vertical-scroll-bars) (frame-parameter f 'internal-border-width)
        (frame-parameter f 'foo)
        ;; A parameter PARMS gave is there once.
        (length (delq nil (mapcar (lambda (p) (eq (car p) 'foo)) (frame-parameters f))))
        (frame-parameter g 'name)))''', env),
             '(ns ns "T" "1" "2" 80 24 7 15 t "Black" "White" box right 2 42 1 "Tolva")')

    # Each failure comes before or after the window is made; none leaves a
    # frame or a window behind.
    tc.check('creation errors', value(r'''
(let ((n (length (frame-list))))
  (list (mapcar (lambda (p) (condition-case e (x-create-frame p) (error (cdr e))))
                '(((name . 5)) ((name . "T") (icon-left . 10)) ((parent-id . "x"))
                  ((name . "T") (icon-left . 1) (icon-top . y))))
        (= n (length (frame-list)))
        (W)))''', env),
             '((("Invalid frame name--not a string or nil") '
             '("Both left and top icon corners of icon must be specified") '
             '(fixnump "x") (fixnump y)) t nil)')

    tc.check('parameter errors', value(r'''
(let ((f (x-create-frame P)))
  (list (mapcar (lambda (a) (condition-case e (modify-frame-parameters f (list a))
                              (error (cdr e))))
                '((child-frame-border-width . -1) (background-color . "nosuch")
                  (z-group . sideways) (title . 5) (tool-bar-position . top)
                  (tool-bar-position . bottom)))
        (frame-parameter f 'background-color)
        (progn (modify-frame-parameters f '((child-frame-border-width . nil))) nil)))''', env),
             '((("Invalid child frame border width" -1) ("Unknown color") '
             '("Invalid z-group specification") (stringp 5) nil '
             '("Tool bar position must be `top\'" bottom)) "White" nil)')

    # The wait runs the GTK loop, which paints.
    tc.check('background', value(r'''
(let ((f (x-create-frame P)))
  (sleep-for 0.2)
  (list (pixel 1 1)
        (progn (modify-frame-parameters f '((background-color . "#336699")))
               (sleep-for 0.2)
               (list (pixel 1 1) (pixel 300 200)))))''', env),
             '("FFFFFF" ("336699" "336699"))')

    tc.check('geometry', value(r'''
(let* ((f (x-create-frame P))
       (first (geometry))
       (native (list (frame-native-width f) (frame-native-height f))))
  (set-frame-size f 100 30)
  (let ((grown (geometry)))
    (make-frame-invisible f)
    (let ((hidden (list (nth 4 (geometry)) (frame-visible-p f))))
      (make-frame-visible f)
      (let ((shown (list (nth 4 (geometry)) (frame-visible-p f))))
        (call-process "xdotool" nil nil nil "windowsize" (W) "50" "50")
        (sleep-for 0.2)
        (list (equal (list (nth 2 first) (nth 3 first)) native) first
              (list (- (nth 2 grown) (nth 2 first)) (- (nth 3 grown) (nth 3 first))
                    (nth 0 grown) (nth 1 grown))
              hidden shown (list (frame-text-cols f) (frame-text-lines f))
              ;; The window was given the size of whole characters.
              (equal (list (nth 2 (geometry)) (nth 3 (geometry)))
                     (list (frame-native-width f) (frame-native-height f))))))))''', env),
             # 80 columns of 7 pixels, fringes of 8, borders of 2 and a
             # scroll bar of 14 on the right.
             '(t (0 0 594 364 "IsViewable") (140 90 0 0) ("IsUnMapped" nil) '
             '("IsViewable" t) (10 10) t)')

    tc.check('full screen, opacity, pointer, deletion', value(r'''
(let* ((f (x-create-frame P)) (before (geometry)))
  (setq ns-use-native-fullscreen nil)
  (modify-frame-parameters f '((fullscreen . fullboth)))
  (let ((full (list (geometry) (frame-parameter f 'fullscreen))))
    (modify-frame-parameters f '((fullscreen . nil)))
    (let ((restored (list (equal (geometry) before) (frame-parameter f 'fullscreen))))
      (modify-frame-parameters f '((alpha . 50)))
      (let ((opacity (field "= \\([0-9]+\\)" (out "xprop" "-id" (W) "_NET_WM_WINDOW_OPACITY"))))
        (set-mouse-pixel-position f 100 50)
        (let ((mouse (field "\\(x:[0-9]+ y:[0-9]+\\)" (out "xdotool" "getmouselocation"))))
          (delete-frame f)
          (list full restored opacity mouse (W) (frame-live-p f)))))))''', env),
             '(((0 0 1280 800 "IsViewable") fullboth) (t nil) "2147483647" "x:100 y:50" nil nil)')

    # A frame positioned far off the screen stays within reach; a child
    # frame's position is relative to its parent's view.
    tc.check('positions', value(r'''
(let* ((f (x-create-frame P))
       (g (x-create-frame '((name . "C") (font . "DejaVu Sans Mono-12") (width . 10)
                            (height . 5) (left . 0) (top . 0)))))
  (modify-frame-parameters f '((left . -20000)))
  (let ((far (car (geometry))))
    (modify-frame-parameters f '((left . 30) (top . 40)))
    (modify-frame-parameters g (list (cons 'parent-frame f) '(left . 5) '(top . 10)))
    (let ((s (out "xwininfo" "-id" (field "\\([0-9]+\\)" (out "xdotool" "search" "--name" "^C$")))))
      (list far (frame-position f)
            (string-to-number (field "Absolute upper-left X: *\\(-?[0-9]+\\)" s))
            (string-to-number (field "Absolute upper-left Y: *\\(-?[0-9]+\\)" s))))))''', env),
             '(-16000 (30 . 40) 35 50)')

tc.finish()
