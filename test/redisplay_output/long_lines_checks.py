#!/usr/bin/python3
"""Long lines found by redisplay, in the editor run in a private tmux
server: visiting a file with a line longer than `long-line-threshold'
and typing turns the buffer's long-line optimizations on, a shorter line
does not; a buffer shown before the threshold was set is measured again
once more than 8 characters changed between two redisplays, not after 8.
In such a buffer the command hooks see only the text around point, and
a screenful scroll over truncated lines counts lines without laying
them out, leaving point half a window below the new start.

Usage: long_lines_checks.py TOLVA
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import Tmux, check, finish, read_file as read, wait_for  # noqa: E402
from tolva_screen import Pane, start_screen_checks  # noqa: E402
TOLVA = start_screen_checks()

tmux = Tmux('tolva-long-lines-%d' % os.getpid())
work = tempfile.mkdtemp()

# C-c l writes whether the buffer has long-line optimizations to the file
# "l" (each answer on a line of its own); C-c 8 and C-c 9 make 8 and 9
# changes of one character in one command; C-c t sets the threshold.
# The post-command hook notes the accessible part of the buffer.
INIT = r'''(defvar ll-answers nil)
(defvar ll-bounds nil)
(define-key global-map "\C-cl"
  (lambda () (interactive)
    (push (format "%S" (long-line-optimizations-p)) ll-answers)
    (write-region (mapconcat #'identity (reverse ll-answers) "\n") nil "l")))
(define-key global-map "\C-c8" (lambda () (interactive) (dotimes (_ 8) (insert "y"))))
(define-key global-map "\C-c9" (lambda () (interactive) (dotimes (_ 9) (insert "y"))))
(define-key global-map "\C-ct" (lambda () (interactive) (setq long-line-threshold 50000)))
(define-key global-map "\C-cb"
  (lambda () (interactive) (write-region (format "%S" ll-bounds) nil "b")))
(define-key global-map "\C-cv"
  (lambda () (interactive)
    (scroll-up)
    (write-region (format "%S" (list (line-number-at-pos (window-start)) (line-number-at-pos)))
                  nil "v")))
(add-hook 'post-command-hook
          (lambda () (setq ll-bounds (list (point-min) (point-max) (buffer-size)))))
'''


def session(name, length, init='', lines=1):
    """The editor in a pane NAME visiting a file whose first LINES lines
    hold LENGTH characters each; INIT is Lisp evaluated at start-up.
    Returns the pane and its directory once the file is shown."""
    d = os.path.join(work, name)
    os.mkdir(d)
    with open(os.path.join(d, 'f'), 'w') as f:
        f.write(('x' * length + '\n') * lines + 'short\n')
    with open(os.path.join(d, 'e.tl'), 'w') as f:
        f.write(INIT + init)
    pane = Pane(tmux, name, [TOLVA, '-l', 'e.tl', 'f'], cwd=d)
    pane.wait_raw()
    pane.rows()
    return pane, d


def answers(pane, d, count):
    """Ask for the answer (C-c l) and wait for the COUNT answers so far."""
    pane.rows()
    pane.keys(['C-c', 'l'])
    return wait_for(lambda: (read(d, 'l') or '').count('\n') + 1 == count and read(d, 'l'),
                    30).split('\n')


try:
    # A line of 60,000 characters, then ten typed ones.
    pane, d = session('long', 60000, '(setq long-line-optimizations-region-size 1000)\n')
    pane.keys(['-l', 'abcdefghij'])
    check('long line found', answers(pane, d, 1), ['t'])
    # The command hooks saw half the region size after point (at 11), and
    # all there is before it.
    pane.keys(['C-c', 'b'])
    check('hooks narrowed', wait_for(lambda: read(d, 'b'), 30), '(1 511 60017)')

    # 40,000 characters are not a long line.
    pane, d = session('short', 40000)
    pane.keys(['-l', 'abcdefghij'])
    check('no long line', answers(pane, d, 1), ['nil'])

    # Shown with no threshold: nothing is measured.  With one, 8 changes
    # between two redisplays are not enough; 9 are.
    pane, d = session('count', 60000, '(setq long-line-threshold nil)\n')
    pane.keys(['C-c', 't'])
    check('not measured yet', answers(pane, d, 1), ['nil'])
    pane.keys(['C-c', '8'])
    check('after 8 changes', answers(pane, d, 2), ['nil', 'nil'])
    pane.keys(['C-c', '9'])
    check('after 9 changes', answers(pane, d, 3), ['nil', 'nil', 't'])

    # A screenful over truncated long lines: 21 text lines less the 2 kept
    # in view, point 10 lines below the new start.
    pane, d = session('scroll', 60000, "(setq-default truncate-lines t)\n", 40)
    pane.keys(['C-c', 'v'])
    check('long-line scroll', wait_for(lambda: read(d, 'v'), 30), '(20 30)')
finally:
    tmux('kill-server')
    shutil.rmtree(work, ignore_errors=True)

finish()
