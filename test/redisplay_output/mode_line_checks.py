#!/usr/bin/python3
"""Mode-line formats on a live text terminal: `format-mode-line' gives
nothing in batch mode, so each expression runs in an interactive session
in a detached pane of a private tmux server (80x24), writes its printed
value to a file and ends the session.  Skipped without tmux.

Usage: mode_line_checks.py TOLVA
"""
import os
import shutil
import subprocess
import sys

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks  # noqa: E402
from tolva_checks import (SKIP, check, finish, fresh, lisp_str, setup,  # noqa: E402
                          tmux_server, wait_for)
setup(TOLVA)

# Batch mode: nothing is formatted, but the arguments are still checked.
p = subprocess.run(
    [TOLVA, '--batch', '--eval',
     '(prin1 (list (format-mode-line "%b") (multibyte-string-p (format-mode-line "%b"))'
     ' (condition-case e (format-mode-line "x" nil nil 5) (wrong-type-argument (cdr e)))))'],
    capture_output=True, env=dict(os.environ, LC_ALL='C'), timeout=120)
check('batch mode', (p.stdout, p.returncode), (b'("" nil (bufferp 5))', 0))

if not shutil.which('tmux'):
    print('tmux is missing: the screen checks are skipped')
    if tolva_checks.failures:
        finish()
    sys.exit(SKIP)


def on_screen(tmux, name, expr, prelude=''):
    """The printed value of EXPR in an interactive session on the pane,
    or None when the session wrote nothing."""
    d = fresh()
    out = os.path.join(d, 'out')
    with open(os.path.join(d, 't.tl'), 'w') as f:
        f.write(prelude)
        f.write('(write-region (prin1-to-string %s) nil %s)\n' % (expr, lisp_str(out)))
        f.write('(kill-tolva 0)\n')
    tmux('new-session', '-d', '-s', name, '-x', '80', '-y', '24',
         'env TERM=tmux-256color LC_ALL=C %s -nw -l %s' % (TOLVA, os.path.join(d, 't.tl')))
    done = wait_for(lambda: os.path.exists(out) and tmux('has-session', '-t', name).returncode != 0)
    if not os.path.exists(out):
        screen = tmux('capture-pane', '-p', '-t', name).stdout.decode(errors='replace')
        check('%s: no output; screen' % name, screen, '')
        return None
    check('%s: session ended' % name, bool(done), True)
    with open(out, encoding='utf-8', errors='surrogateescape') as f:
        return f.read()


CHECKS = [
    # Width limits, invalid elements and the simplest %-constructs.
    ('limits',
     r'''(list (format-mode-line '(-3 "abcdef")) (format-mode-line '(6 "ab"))
  (format-mode-line '("a" (-2 "xyz") "b")) (format-mode-line [1])
  (format-mode-line '(1.5 "x")) (format-mode-line "%5b|" nil nil (get-buffer-create "ab"))
  (format-mode-line "%-") (format-mode-line "%-" 0) (format-mode-line "%%")
  (format-mode-line "a%") (format-mode-line "%x") (format-mode-line "%3x|"))''',
     '("abc" "ab    " "axyb" "*invalid*" "" "ab   |" "--" "--" "%" "a" "" "   |")'),
    # Symbols: literal values, the depth limit, risky variables,
    # :propertize with a face, and an error inside :eval logged.
    ('symbols',
     r'''(progn (setq m-lit "%b" m-ev '(:eval (concat "e" "v")) m-pr '(:propertize "ab" face bold)
              m-ok '(:eval "ok"))
  (put 'm-ok 'risky-local-variable t)
  (let ((s "x")) (dotimes (i 101) (setq s (let ((n (intern (format "md%d" i)))) (set n s) n))))
  (list (format-mode-line 'md99) (format-mode-line 'md100) (format-mode-line 'm-lit)
        (format-mode-line 'm-ev) (format-mode-line 'm-ok) (format-mode-line m-ev)
        (format-mode-line 'm-pr) (format-mode-line m-pr) (format-mode-line m-pr 'italic)
        (format-mode-line "cd" 'italic) (format-mode-line '(:eval (error "boom")))
        (save-current-buffer (set-buffer "*Messages*") (goto-char (point-max))
                             (buffer-substring (pos-bol 0) (pos-eol 0)))))''',
     '("x" "*too-deep*" "%b" "" "ok" "ev" "" #("ab" 0 2 (face bold))'
     ' #("ab" 0 2 (face (bold italic))) #("cd" 0 2 (face italic)) ""'
     ' "Error during redisplay: (eval (error \\"boom\\") t) signaled (error \\"boom\\")")'),
    # Buffer state, names, positions, line numbers and narrowing.
    ('buffer state',
     r'''(let ((mb (get-buffer-create "mb")) (ro (get-buffer-create "ro")) (pl (get-buffer-create "pl")))
  (save-current-buffer (set-buffer mb) (insert "a\nb\nhello") (setq mode-name "Txt"))
  (save-current-buffer (set-buffer ro) (insert "r") (set-buffer-modified-p nil)
                       (setq buffer-read-only t))
  (list (format-mode-line "%*%+%&" nil nil mb) (format-mode-line "%*%+%&" nil nil ro)
        (progn (save-current-buffer (set-buffer ro) (set-buffer-modified-p t))
               (format-mode-line "%*%+%&" nil nil ro))
        (format-mode-line "%*%+%&" nil nil pl)
        (format-mode-line "%b|%f|%m|%s|%F|%[%]|%e" nil nil mb)
        (format-mode-line "%c %C %l %i %5l" nil nil mb)
        (save-current-buffer (set-buffer mb) (narrow-to-region 3 5)
                             (prog1 (format-mode-line "%n%i" nil nil mb) (widen)))
        (let ((line-number-display-limit 3)) (format-mode-line "%l|%5l" nil nil mb))))''',
     '("***" "%%-" "%**" "---" "mb||Txt|no process|F1||" "5 6 3 9     3" " Narrow2" "??|   ??")'),
    # Sizes in human-readable form, and a dead buffer refused.
    ('sizes',
     r'''(let ((b (get-buffer-create "sz")))
  (list (mapcar (lambda (n) (save-current-buffer (set-buffer b) (erase-buffer)
                                                 (insert (make-string n ?a)))
                  (format-mode-line "%I" nil nil b))
                '(999 1000 9999 999999 1049999 1050000))
        (progn (save-current-buffer (set-buffer b) (erase-buffer) (insert (make-string 1000 ?a)))
               (format-mode-line "%6I|" nil nil b))
        (let ((k (get-buffer-create "k"))) (kill-buffer k)
          (condition-case e (format-mode-line "x" nil nil k) (error (cdr e))))))''',
     '(("999" "1.0k" "10k" "1.0M" "1.0M" "1.1M") "   1.0k|"'
     ' ("Attempt to format a mode line for a dead buffer"))'),
    # Coding mnemonics of keyboard, terminal and buffer, and end-of-line
    # indicators of any kind and length.
    ('coding',
     r'''(list (format-mode-line "%z|%Z")
  (let ((eol-mnemonic-unix 'x)) (format-mode-line "%Z"))
  (let ((eol-mnemonic-unix (make-string 1000 ?u))) (length (format-mode-line "%Z"))))''',
     '("=-U|=-U:" "=-U(*invalid*)" 1003)',
     "(setq buffer-file-coding-system 'utf-8-unix)\n"),
    # Where the window shows the buffer, after each cycle: top, middle,
    # bottom, and all of a narrowed buffer.
    ('positions',
     r'''(progn (dotimes (i 100) (insert (format "line %03d\n" (1+ i))))
  (let ((at (lambda (p f) (goto-char p) (set-window-start nil p) (redisplay) (format-mode-line f))))
    (list (funcall at 1 "%p|%o") (funcall at 451 "%p") (funcall at 811 "%p|%P|%o|%q")
          (progn (narrow-to-region 1 19) (funcall at 1 "%p|%P|%o|%q")))))''',
     '("Top|Top" "50%" "Bottom|Bottom|Bottom|90-100%" "All|All|All|All   ")'),
]

with tmux_server('tolva-mode-line') as tmux:
    for i, (name, expr, expected, *prelude) in enumerate(CHECKS):
        got = on_screen(tmux, 's%d' % i, expr, *prelude)
        if got is not None:
            check(name, got, expected)

finish()
