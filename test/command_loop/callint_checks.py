#!/usr/bin/python3
"""Interactive calling and reading events, driven through `tolva --batch'
with the whole Lisp library, standard input supplied from here.

Usage: callint_checks.py TOLVA
"""
import os
import subprocess
import sys
import time

TOLVA = sys.argv[1]
failures = []


def run(expr, stdin=b'', timeout=60):
    """Evaluate (prin1 EXPR); return (status, stdout, stderr)."""
    env = dict(os.environ, LC_ALL='C')
    p = subprocess.run([TOLVA, '--batch', '--eval', '(prin1 %s)' % expr], input=stdin,
                       capture_output=True, env=env, timeout=timeout)
    return p.returncode, p.stdout.decode('utf-8', 'surrogateescape'), p.stderr.decode(errors='replace')


def check(name, got, expected):
    if got != expected:
        failures.append((name, got, expected))


def check_out(name, expr, expected, stdin=b''):
    status, out, err = run(expr, stdin)
    check(name, (status, out), (0, expected))
    if status != 0:
        failures.append((name, 'stderr', err))


# ---- Calling commands ----

check_out('prefix arguments',
          '(list (prefix-numeric-value (quote (4))) (prefix-numeric-value (quote -)) '
          '(prefix-numeric-value nil) (prefix-numeric-value "s") '
          '(let ((current-prefix-arg (quote (16)))) (call-interactively '
          '(lambda (n r) (interactive "p\\nP") (list n r)))) '
          '(let ((command-history nil)) (list (call-interactively (lambda (n) (interactive "p") n)) '
          'command-history)) (interactive "p"))',
          '(4 -1 1 1 (16 (16)) (1 nil) nil)')

check_out('errors',
          '(let ((text-quoting-style (quote grave))) (list (condition-case e (call-interactively '
          '(lambda (x) (interactive "Q") x)) (error e)) (condition-case e (call-interactively '
          '(quote car)) (error e)) (condition-case e (call-interactively (lambda () (interactive "+") 1)) '
          '(error e)) (condition-case e (let ((buffer-read-only t)) (call-interactively '
          '(lambda () (interactive "*") 1))) (error (car e)))))',
          '((error "Invalid control letter `Q\' (#o121, #x0051) in interactive calling string") '
          '(wrong-type-argument commandp car) '
          '(error "`+\' is not used in `interactive\' for ordinary commands") buffer-read-only)')

check_out('history, form path and region',
          '(progn (defvar rec nil) (defalias (quote add-to-history) (lambda (&rest a) (setq rec a))) '
          '(defalias (quote cmd) (lambda (a b c) (interactive (list 1 (quote foo) "s")) c)) '
          '(list (call-interactively (quote cmd) t) rec (progn (put (quote cmd) (quote interactive-args) '
          '(quote ((1 . bar)))) (call-interactively (quote cmd) t) rec) (progn (set-buffer '
          '(get-buffer-create "r")) (insert "abcdefghijklmnopqrst") (goto-char 10) '
          '(set-marker (mark-marker) 3) (defalias (quote rcmd) (lambda (a b) (interactive "r") '
          '(list a b))) (list (call-interactively (quote rcmd) t) rec))))',
          '("s" (command-history (cmd 1 \'foo "s") nil t) (command-history (cmd 1 bar "s") nil t) '
          '((3 10) (command-history (rcmd (region-beginning) (region-end)) nil t)))')

check_out('the event letter',
          '(progn (defalias (quote ecmd) (lambda (e) (interactive "e") e)) (list (call-interactively '
          '(quote ecmd) nil (vector 97 (list (quote mouse-1) 5))) (condition-case e '
          '(call-interactively (quote ecmd)) (error e)) (condition-case e (call-interactively '
          '(quote ecmd) nil "x") (error e))))',
          '((mouse-1 5) (error "ecmd must be bound to an event with parameters") '
          '(wrong-type-argument vectorp "x"))')

check_out('batch s',
          '(call-interactively (lambda (x y) (interactive "sFirst: \\nsSecond (after %s): ") '
          '(list x y)))',
          'First: Second (after a): ("a" "b")', b'a\nb\n')
check_out('batch c',
          '(call-interactively (lambda (c) (interactive "cChar: ") c))', '120', b'x')

check_out('events from Lisp',
          '(progn (put (quote tab) (quote event-symbol-element-mask) (quote (tab 0))) '
          '(put (quote tab) (quote ascii-character) 9) (list (let ((unread-command-events '
          '(list (+ 97 67108864)))) (read-char)) (let ((unread-command-events (list (+ 97 67108864)))) '
          '(read-event)) (let ((unread-command-events (list (quote tab)))) (read-char)) '
          '(let ((unread-command-events (list (quote foo) 98))) (read-char-exclusive)) '
          '(let ((unread-command-events (list (quote foo)))) (condition-case e (read-char) '
          '(error (list e unread-command-events)))) (condition-case e (let ((inhibit-interaction t)) '
          '(read-char)) (error e))))',
          '(1 67108961 9 98 ((error "Non-character input-event") (foo)) (inhibited-interaction))')

# ---- Events from standard input ----

check_out('bytes of standard input', '(list (read-char) (read-event))', '(120 121)', b'xy')
# Bytes are events undecoded: a two-byte UTF-8 character is two events.
check_out('undecoded bytes', '(list (read-char) (read-char))', '(195 169)', 'é'.encode())

# A deadline with no input: nil once the time asked for has passed, while
# the writer still holds the pipe open (it sleeps until we kill it, so
# only the deadline can end the read).  The read may not end early.
writer = subprocess.Popen(['sleep', '600'], stdout=subprocess.PIPE)
start = time.monotonic()
try:
    p = subprocess.run([TOLVA, '--batch', '--eval', '(prin1 (read-char nil nil 0.5))'],
                       stdin=writer.stdout, capture_output=True, timeout=300)
    elapsed = time.monotonic() - start
    check('deadline result', (p.returncode, p.stdout, writer.poll()), (0, b'nil', None))
    if elapsed < 0.5:
        failures.append(('deadline time', elapsed, 'at least 0.5 seconds'))
except subprocess.TimeoutExpired:
    failures.append(('deadline', 'the read outlived its deadline', 'nil after 0.5 seconds'))
finally:
    writer.kill()
    writer.stdout.close()
    writer.wait()

# Input that arrives before the deadline is read.
check_out('input before the deadline', '(read-char nil nil 5)', '113', b'q')

status, out, _ = run('(read-char)')
check('end of input ends the run', (status, out), (1, ''))
status, out, _ = run('(list (read-event) (read-event))', b'a')
check('end of input after an event', (status, out), (1, ''))

# ---- The minibuffer's batch read ----

check_out('read-string', '(list (read-string "A: ") (read-string "B: " nil nil "dflt") '
          '(read-string "C: " nil nil (quote ("one" "two"))) (read-string "D: "))',
          'A: B: C: D: ("x y" "dflt" "one" "last")', b'x y\n\n\r' + b'last')
status, out, err = run('(read-string "Q: ")')
check('read-string at end of input', (status, out), (255, 'Q: '))
if 'Error reading from stdin' not in err:
    failures.append(('end-of-file message', err))
check_out('read-from-minibuffer READ',
          '(list (read-from-minibuffer "E: " nil nil t) (read-from-minibuffer "F: " nil nil t nil "7") '
          '(condition-case e (read-from-minibuffer "G: " nil nil t) (error e)))',
          'E: F: G: ((1 2) 7 (invalid-read-syntax "Trailing garbage following expression"))',
          b'(1 2) \n\n(1 2) z\n')
check_out('hidden answer', '(let ((read-hide-char ?*)) (read-string "Pass: "))',
          'Pass: ***\n"abc"', b'abc\n')
check_out('read-minibuffer and eval-minibuffer',
          '(list (read-minibuffer "R: ") (eval-minibuffer "V: ") (read t))',
          'R: V: Lisp expression: ((+ 1 2) 3 (a . b))', b'(+ 1 2)\n(+ 1 2)\n(a . b)\n')
check_out('read-number', '(list (read-number "N: ") (read-number "M: " 5) (read-number "O: " 5))',
          'N: N: M (default 5): O (default 5): (12 5 2.5)', b'abc\n12\n\n2.5\n')

# Letters that read from the minibuffer, and the history they leave.
check_out('letters n, x, X, S, M and history',
          '(let ((command-history nil)) (defalias (quote hcmd) (lambda (a b c d e) '
          '(interactive "nNumber: \\nxObject: \\nXValue: \\nSSymbol: \\nMText (%s %s %s %s): ") '
          '(list a b c d e))) (list (call-interactively (quote hcmd)) command-history))',
          'Number: Object: Value: Symbol: Text (4 (a b) (* 2 3) sym): '
          '((4 (a b) 6 sym "text") ((hcmd 4 \'(a b) 6 \'sym "text")))',
          b'4\n(a b)\n(* 2 3)\nsym\ntext\n')

# ---- add-to-history ----

check_out('add-to-history',
          '(progn (defvar h nil) (defvar g (list "a" "b" "a")) (let ((history-length 3)) '
          '(add-to-history (quote h) "x") (add-to-history (quote h) "x") (add-to-history (quote h) "") '
          '(add-to-history (quote h) "y") (add-to-history (quote h) "z") (add-to-history (quote h) "w") '
          '(let ((history-delete-duplicates t)) (add-to-history (quote g) "a" 10)) '
          '(add-to-history (quote g) "" nil t) '
          '(put (quote g) (quote history-length) 2) (add-to-history (quote g) "c") '
          '(list h g (add-to-history (quote h) "v" 0))))',
          '(("w" "z" "y") ("c" "") nil)')

for f in failures:
    print('FAIL:', *f, sep='\n  ')
print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
