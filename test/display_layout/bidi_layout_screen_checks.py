#!/usr/bin/python3
"""Bidirectional text on a text terminal never aborts the editor: each
script shows text holding a right-to-left override, moves over it with
the commands that lay text out without drawing (scrolling, which asks
whether point is visible; `vertical-motion'), redisplays, and exits with
status 0.  They once ended in "internal error, aborting" (status 134):
a trial layout moved a copy of the display iterator with the cache of
bidirectional states that another iterator had changed under it.

Usage: bidi_layout_screen_checks.py TOLVA
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, tmux_server, wait_for  # noqa: E402
from tolva_screen import Pane, start_screen_checks  # noqa: E402

TOLVA = start_screen_checks()

# (name, width, height, script): each ends by redisplaying and exiting.
CASES = [
    # Scrolling down from the second line of a window of three lines, a
    # reversed run at the end of each text line.
    ('scroll-down', 20, 5, r'''
(switch-to-buffer (get-buffer-create "t"))
(insert "35;99999999999;4Mline 0 é 漢字 \u202eabc\nline 1 é 漢字 \u202eabc\n")
(goto-char 18) (next-line) (insert "+,>") (redisplay t) (scroll-down-command)
'''),
    # Moving a screen line up over an override, compositions and
    # invisible text in truncated, word-wrapped lines.
    ('vertical-motion', 80, 24, r''';;; -*- lexical-binding: t -*-
(switch-to-buffer (get-buffer-create "lay"))
(setq truncate-lines t word-wrap t bidi-paragraph-direction 'left-to-right)
(insert #("\uFFFF\u0E01\u0E34\U0010FFFF\u202E\u200Dword \u202C\uFFFF\u6F22\u05D0\u05B8\u202Cword \n\nb"
          8 10 (composition (0 1 "\u2068")) 10 22 (composition (0 1 "\u2068"))
          22 23 (composition (0 1 "\u2068"))))
(overlay-put (make-overlay 1 6) 'invisible t)
(goto-char 25) (redisplay t) (vertical-motion -1)
'''),
    # Asking where point shows in right-to-left paragraphs of truncated
    # lines, with strings in both margins and raised text over Hebrew,
    # Arabic, flags, directional marks, embeddings, isolates and
    # combining marks.
    ('posn-at-point', 40, 12, r''';;; -*- lexical-binding: t -*-
(switch-to-buffer (get-buffer-create "rtl"))
(setq truncate-lines t bidi-paragraph-direction 'right-to-left)
(set-window-margins nil 3 2)
(dotimes (i 6)
  (insert "אָב اَل 🇺🇸 ‎abc‏ "
          "‪שx‬ ‮d́e‬ ⁧ب⁩ ⁦ab⁩ "
          (make-string (* i 7) ?ב) "
"))
(put-text-property 3 5 'display '((margin left-margin) "א‏"))
(put-text-property 30 32 'display '((margin right-margin) "اb"))
(put-text-property 60 64 'display '(raise 0.3))
(put-text-property 90 93 'display '((raise 0.3) "א‮"))
(let ((o (make-overlay 120 123))) (overlay-put o 'display '((margin left-margin) "m")))
(dolist (p '(1 4 31 62 91 121 150 200 (point-max)))
  (goto-char (eval p)) (redisplay t) (posn-at-point)
  (forward-char (if (eobp) 0 1)) (posn-at-point) (end-of-line) (redisplay t) (posn-at-point))
'''),
]

d = fresh()
with tmux_server('bidi-layout') as tmux:
    for name, width, height, script in CASES:
        path = os.path.join(d, name + '.tl')
        status_file = os.path.join(d, name + '.status')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(script + '(redisplay t) (kill-tolva 0)\n')
        Pane(tmux, name, [TOLVA, '-Q', '-l', path], width=width, height=height,
             env={'TERM': 'xterm-256color'}, after='echo $? > %s' % status_file)
        wait_for(lambda: os.path.exists(status_file) and os.path.getsize(status_file) > 0)
        status = open(status_file).read().strip() if os.path.exists(status_file) else 'none'
        check('%s: exit status' % name, status, '0')

finish()
