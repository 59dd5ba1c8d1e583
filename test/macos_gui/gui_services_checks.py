#!/usr/bin/env python3
"""GUI services from Lisp: the selections (judged by xclip, the other X
client), drag arguments, tooltips placed on a private Xvfb of 1280x800x24
without a window manager (judged by xdotool and xwininfo), frame geometry
and stacking, resources kept across runs, and the Trash (judged by the
files left behind).

Usage: gui_services_checks.py TOLVA"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from xvfb_display import SKIP, xvfb  # noqa: E402

tc.setup(sys.argv[1])

for tool in ('xdotool', 'xwininfo', 'xclip'):
    if not shutil.which(tool):
        print('SKIP: %s is not installed' % tool)
        sys.exit(SKIP)

tc.check('batch', tc.run(r'''
(prin1 (list (ns-selection-exists-p)
             (condition-case e (ns-own-selection-internal 'CLIPBOARD "x") (error (cdr e)))
             (let ((file-name-handler-alist
                    (list (cons "\\`/x:"
                                (lambda (op &rest a)
                                  (if (eq op 'delete-file) (list op a)
                                    (let ((file-name-handler-alist nil)) (apply op a))))))))
               (system-move-file-to-trash "/x:foo"))))''', {'DISPLAY': ''})[1],
         '(nil ("Window system is not in use or not initialized") (delete-file ("/x:foo")))')

PRELUDE = r'''
(defvar P '((name . "T") (font . "DejaVu Sans Mono-12") (width . 80) (height . 24)
            (left . 0) (top . 0) (menu-bar-lines . 0) (tool-bar-lines . 0)))
(defvar D (getenv-internal "DISPLAY"))
(defun out (program &rest args)
  (save-current-buffer
    (set-buffer (get-buffer-create " out"))
    (erase-buffer)
    (apply #'call-process program nil t nil args)
    (buffer-string)))
(defun field (regexp s)
  (and (string-match regexp s) (substring s (match-beginning 1) (match-end 1))))
;; What a program prints, run as a subprocess while Tolva waits: the wait
;; serves the selection requests it makes.
(defun async-out (&rest command)
  (let* ((buf (get-buffer-create " async"))
         (p (make-process :name "peer" :buffer buf :command command :connection-type 'pipe
                            :sentinel #'ignore)))
    (while (memq (process-status p) '(run open)) (accept-process-output p 0.05))
    (accept-process-output p 0.05)
    (save-current-buffer
      (set-buffer buf)
      (prog1 (decode-coding-string (buffer-string) 'utf-8) (erase-buffer)))))
;; The top-left corner and size of the visible tooltip window.
(defun tip-geometry ()
  (let ((id (field "\\([0-9]+\\)" (out "xdotool" "search" "--onlyvisible" "--name" "^tooltip$"))))
    (and id
         (let ((s (out "xwininfo" "-id" id)))
           (list (string-to-number (field "Absolute upper-left X: *\\(-?[0-9]+\\)" s))
                 (string-to-number (field "Absolute upper-left Y: *\\(-?[0-9]+\\)" s))
                 (string-to-number (field "Width: *\\([0-9]+\\)" s))
                 (string-to-number (field "Height: *\\([0-9]+\\)" s)))))))
(defun tip-id () (field "\\([0-9]+\\)" (out "xdotool" "search" "--onlyvisible" "--name" "^tooltip$")))
(defun tip-corner () (let ((g (tip-geometry))) (and g (list (nth 0 g) (nth 1 g)))))
(defun mouse (x y) (call-process "xdotool" nil nil nil "mousemove" (number-to-string x)
                                 (number-to-string y)))
(x-open-connection D)
(defvar f (x-create-frame P))
'''


def value(expr, env):
    status, out, err = tc.run('(prin1 %s)\n' % expr, env, prelude=PRELUDE)
    return out if status == 0 else 'status %d: %s' % (status, err[-2000:])


with xvfb() as name, tempfile.TemporaryDirectory() as work:
    env = {'DISPLAY': name, 'HOME': work, 'LANG': 'C.UTF-8',
           'XDG_CONFIG_HOME': os.path.join(work, 'config'),
           'XDG_DATA_HOME': os.path.join(work, 'data'),
           'XDG_CACHE_HOME': os.path.join(work, 'cache'),
           'XDG_RUNTIME_DIR': work}

    # Owned text reaches another client in UTF-8.
    tc.check('own', value(r'''
(list (ns-own-selection-internal 'CLIPBOARD "héllo") (ns-selection-owner-p 'CLIPBOARD)
      (ns-selection-exists-p 'CLIPBOARD) (ns-get-selection 'CLIPBOARD 'STRING)
      (condition-case e (ns-own-selection-internal 'PRIMARY nil) (error (cdr e)))
      (ns-own-selection-internal 'PRIMARY 5) (ns-selection-owner-p 'PRIMARY)
      (condition-case e (ns-get-selection "CLIPBOARD" 'STRING) (error e))
      (async-out "xclip" "-selection" "clipboard" "-o")
      (ns-disown-selection-internal 'CLIPBOARD) (ns-selection-owner-p 'CLIPBOARD))''', env),
             '("héllo" t t "héllo" ("Selection value may not be nil") 5 nil '
             '(wrong-type-argument symbolp "CLIPBOARD") "héllo" t nil)')

    # A selection another client owns: its targets under Lisp's names,
    # text decoded, and an image's bytes left as bytes.
    def foreign(target, data):
        p = subprocess.Popen(['xclip', '-selection', 'clipboard', '-t', target, '-i'],
                             stdin=subprocess.PIPE, env=dict(os.environ, DISPLAY=name))
        p.communicate(data)

    foreign('text/html', b'<b>x</b>')
    tc.check('foreign html', value(r'''
(list (ns-selection-owner-p 'CLIPBOARD) (ns-get-selection 'CLIPBOARD 'TARGETS)
      (ns-get-selection 'CLIPBOARD 'text/html) (ns-disown-selection-internal 'CLIPBOARD))''',
                                   env),
             '(nil [TARGETS text/html] "<b>x</b>" nil)')

    png = b'\x89PNG\r\n\x1a\n\x00\xff\xfe'
    foreign('image/png', png)
    tc.check('foreign bytes', value(r'''
(let ((s (ns-get-selection 'CLIPBOARD 'image/png)))
  (list (multibyte-string-p s) (append s nil) (ns-get-selection 'CLIPBOARD 'STRING)))''', env),
             '(nil %s "")' % ('(' + ' '.join(str(b) for b in png) + ')'))

    # Taking the selection back from the other client.
    tc.check('take back', value(r'''
(progn (ns-own-selection-internal 'CLIPBOARD "mine")
       (list (ns-selection-owner-p 'CLIPBOARD) (async-out "xclip" "-selection" "clipboard" "-o")))''',
                                env),
             '(t "mine")')

    tc.check('drag errors', value(r'''
(mapcar (lambda (a) (condition-case e (apply 'ns-begin-drag f a) (error (cdr e))))
        '((nil) (((string . "x")) XdndActionAsk) (((foo . "x")) XdndActionCopy)
          (((file . "::")) XdndActionCopy)))''', env),
             '(("Empty pasteboard") ("Unsupported drag-and-drop action" XdndActionAsk) '
             '("Unknown pasteboard type" foo) ("Invalid file URL" "::"))')

    # Tooltip frames: placed right of and above the pointer, at the
    # position PARMS give, or left of the pointer near the right edge.
    tc.check('tooltip frames', value(r'''
(progn
  (setq use-system-tooltips nil)
  (mouse 200 300)
  (let ((first (list (x-show-tip "hello" f nil 5) (tip-corner) (x-hide-tip) (x-hide-tip)
                     (tip-corner)
                     (condition-case e (x-show-tip "x" f nil -1) (error e)))))
    (x-show-tip "hello" f '((left . 100) (top . 50)))
    (let ((given (tip-geometry)))
      (mouse 1270 10)
      (x-show-tip "hello" f)
      (let ((g (tip-geometry)))
        (list first (list (nth 0 given) (nth 1 given)) (+ (nth 0 g) (nth 2 g)))))))''', env),
             '((nil (205 290) t nil nil (wrong-type-argument wholenump -1)) (100 50) 1265)')

    # A drag that takes the tooltip along: while the button is held the
    # tip follows the pointer (another client watches it, moving the
    # pointer until the tip is where it should be, or giving up), and the
    # tip is gone once the button is released.
    follower = r'''
tip() { id=$(xdotool search --onlyvisible --name '^tooltip$' | head -1)
        [ -n "$id" ] && xwininfo -id $id | sed -n 's/.*Absolute upper-left [XY]: *//p' | tr '\n' ' '; }
for i in $(seq 20); do
  xdotool mousemove 400 400
  t=$(tip)
  [ "$t" = "405 390 " ] && break
  sleep 0.1
done
echo "$t"
xdotool mouseup 1
'''
    tc.check('tooltip follows a drag', value(r'''
(progn
  (setq use-system-tooltips nil)
  (mouse 200 300)
  (x-show-tip "drag" f)
  (let ((before (tip-corner)))
    (call-process "xdotool" nil nil nil "mousedown" "1")
    (let* ((buf (get-buffer-create " follower"))
           (p (make-process :name "follower" :buffer buf :command (list "sh" "-c" %s)
                            :connection-type 'pipe :sentinel #'ignore)))
      (ns-begin-drag f '((string . "x")) nil nil t t)
      ;; Its line may still be on its way after it ended.
      (while (and (= (buffer-size buf) 0)
                  (or (memq (process-status p) '(run open)) (accept-process-output p 0.05)))
        (accept-process-output p 0.05))
      (list before (save-current-buffer (set-buffer buf) (buffer-string)) (tip-corner)))))'''
                                             % tc.lisp_str(follower), env),
             '((205 290) "405 390 \n" nil)')

    # The same tip shown again keeps its window; a hidden one is reused
    # for a new text only while its parameters stay, and only when
    # `tooltip-reuse-hidden-frame' asks for it.  No tip is wider than the
    # screen, however long its line.
    tc.check('tooltip reuse', value(r'''
(progn
  (setq use-system-tooltips nil)
  (mouse 200 300)
  (let* ((a (progn (x-show-tip "a" f) (tip-id)))
         (again (progn (x-show-tip "a" f) (tip-id)))
         (fresh (progn (x-hide-tip) (x-show-tip "a" f) (tip-id)))
         (reused (progn (setq tooltip-reuse-hidden-frame t)
                        (x-hide-tip) (x-show-tip "b" f) (tip-id)))
         (recolored (progn (x-hide-tip) (x-show-tip "b" f '((background-color . "red")))
                           (tip-id)))
         (long (progn (x-show-tip (make-string 1000000 ?y) f) (tip-geometry))))
    (list (equal a again) (equal a fresh) (equal fresh reused) (equal reused recolored)
          (<= (+ (nth 0 long) (nth 2 long)) 1280))))''', env),
             '(t nil t nil t)')

    # A system tip hides itself after its timeout.
    tc.check('system tooltip', value(r'''
(progn
  (mouse 200 300)
  (list (x-show-tip "hi" f nil 1) (tip-corner) (progn (sleep-for 1.5) (tip-corner))
        (x-hide-tip)
        (progn (x-show-tip "hi" f nil 5) (x-hide-tip)) (tip-corner)))''', env),
             '(nil (205 290) nil nil t nil)')

    tc.check('geometry', value(r'''
(let* ((w (frame-native-width f)) (h (frame-native-height f))
       (g (x-create-frame '((name . "G") (font . "DejaVu Sans Mono-12") (width . 20)
                            (height . 5) (left . 50) (top . 50)))))
  (list (equal (ns-frame-geometry f)
               `((outer-position 0 . 0) (outer-size ,w . ,h) (external-border-size 0 . 0)
                 (title-bar-size 0 . 0) (menu-bar-external) (menu-bar-size 0 . 0)
                 (tool-bar-external) (tool-bar-position . top) (tool-bar-size 0 . 0)
                 (internal-border-width . 2)))
        (equal (ns-frame-edges f) (list 0 0 w h))
        (equal (ns-frame-edges f 'inner-edges) (list 2 2 (- w 2) (- h 2)))
        (equal (ns-frame-list-z-order) (list g f))
        (ns-frame-restack f g t)
        (equal (ns-frame-list-z-order) (list f g))))''', env),
             '(t t t t t t)')

    tc.check('resources', value(r'''
(list (ns-set-resource nil "Foo" "yes") (ns-get-resource nil "Foo") (ns-get-resource nil "Bar"))''',
                                env),
             '(nil "yes" nil)')
    tc.check('resources kept', value(r'''
(list (ns-get-resource nil "Foo") (ns-set-resource nil "Foo" nil) (ns-get-resource nil "Foo"))''',
                                     env),
             '("yes" nil nil)')

    # Another program's changes to the file are seen by the next lookup,
    # whether it rewrites the file in place (same size, same inode) or
    # replaces it; ns-set-resource keeps what that program wrote.
    defaults = os.path.join(work, 'config', 'tolva', 'defaults')
    writer = ("import os, sys\n"
              "f, t, r = sys.argv[1], sys.argv[2], sys.argv[3] == 'r'\n"
              "n = f + '.new' if r else f\n"
              "open(n, 'w').write(t)\n"
              "r and os.replace(n, f)\n")
    tc.check('resources written elsewhere', value(r'''
(progn
  (defun put-defaults (text &optional replace)
    (call-process "python3" nil nil nil "-c" %s %s text (if replace "r" "-")))
  (put-defaults "[Tolva]\nFoo=abc\n")
  (list (ns-get-resource nil "Foo")
        ;; Old enough now for its time stamps to be trusted.
        (progn (sleep-for 2.5) (ns-get-resource nil "Foo"))
        (progn (put-defaults "[Tolva]\nFoo=xyz\n") (ns-get-resource nil "Foo"))
        (progn (put-defaults "[Tolva]\nFoo=pqr\nBar=1\n" t) (ns-get-resource nil "Bar"))
        (ns-set-resource nil "Baz" "new")
        (list (ns-get-resource nil "Foo") (ns-get-resource nil "Baz"))
        (progn (put-defaults "[Tolva]\nFoo=after\n") (ns-get-resource nil "Baz"))
        (progn (ns-set-resource nil "Foo" "mine") (ns-get-resource nil "Foo"))))'''
                                                  % (tc.lisp_str(writer), tc.lisp_str(defaults)),
                                                  env),
             '("abc" "abc" "xyz" "1" nil ("pqr" "new") nil "mine")')
    tc.check('resources file', tc.read_file(os.path.dirname(defaults), 'defaults'),
             '[Tolva]\nFoo=mine\n')

    # A file that cannot be read is not replaced by one with the key set.
    with open(defaults, 'w') as fh:
        fh.write('[Tolva\nFoo=1\n')
    tc.check('resources damaged', value(r'''
(list (ns-get-resource nil "Foo")
      (condition-case e (ns-set-resource nil "Foo" "x")
        (error (string-match "\\`Cannot read the resources" (cadr e)))))''', env),
             '(nil 0)')
    tc.check('resources damaged kept', tc.read_file(os.path.dirname(defaults), 'defaults'),
             '[Tolva\nFoo=1\n')
    os.remove(defaults)

    victim = os.path.join(work, 'a.txt')
    with open(victim, 'w') as fh:
        fh.write('trash me\n')
    tc.check('trash', value('(system-move-file-to-trash %s)' % tc.lisp_string(victim)
                            if hasattr(tc, 'lisp_string') else
                            '(system-move-file-to-trash "%s")' % victim, env), 'nil')
    tc.check('trashed', (os.path.exists(victim),
                         tc.read_file(os.path.join(work, 'data', 'Trash', 'files'), 'a.txt')),
             (False, 'trash me\n'))
    tc.check('trash missing', value(r'''
(condition-case e (system-move-file-to-trash "%s/none") (file-error (cadr e)))''' % work, env),
             '"Removing old name"')

tc.finish()
