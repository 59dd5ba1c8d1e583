#!/usr/bin/python3
"""Completion and minibuffer reads driven through `tolva --batch', judged
by Debian's own Python: completion against a brute-force oracle, and the
batch read from standard input.

Usage: minibuf_checks.py TOLVA
"""
import itertools
import os
import random
import subprocess
import sys
import time

TOLVA = sys.argv[1]
failures = []


def run(args, stdin=b'', timeout=120):
    """Run tolva --batch ARGS; return (status, stdout, stderr)."""
    env = dict(os.environ, LC_ALL='C')
    p = subprocess.run([TOLVA, '--batch'] + args, input=stdin, capture_output=True, env=env,
                       timeout=timeout)
    return p.returncode, p.stdout.decode('utf-8', 'surrogateescape'), p.stderr.decode(errors='replace')


def check(name, got, expected):
    if got != expected:
        failures.append((name, got, expected))


def lisp_str(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


# ---- Completion against an oracle ----

rng = random.Random(77)
words = [''.join(rng.choice('abc') for _ in range(rng.randint(0, 5))) for _ in range(2000)]
probes = [''.join(p) for n in range(4) for p in itertools.product('abc', repeat=n)]


def expected_line(s):
    m = [w for w in words if w.startswith(s)]
    if not m:
        tried = 'nil'
    elif all(w == s for w in m):
        tried = 't'
    else:
        tried = lisp_str(os.path.commonprefix(m))
    return '(%s %s %s)' % (tried, '(' + ' '.join(lisp_str(w) for w in m) + ')' if m else 'nil',
                           't' if s in words else 'nil')


program = '(let ((w (quote (%s)))) (dolist (s (quote (%s))) (prin1 (list (try-completion s w) ' \
          '(all-completions s w) (test-completion s w))) (terpri)))' % (
              ' '.join(lisp_str(w) for w in words), ' '.join(lisp_str(s) for s in probes))
status, out, err = run(['--eval', program])
check('oracle status', (status, err), (0, ''))
got = out.splitlines()
for i, s in enumerate(probes):
    check('oracle %r' % s, got[i] if i < len(got) else None, expected_line(s))

# ---- The batch read ----


def check_read(name, expr, stdin, expected):
    status, out, err = run(['--eval', '(prin1 %s)' % expr], stdin)
    check(name, (status, out), (0, expected))


check_read('prompts and readers',
           '(list (read-from-minibuffer "P: ") (read-from-minibuffer "E: " nil nil t) '
           '(read-string "S: " nil nil (quote ("d1" "d2"))))',
           b'abc\n(1 2) \n\n', 'P: E: S: ("abc" (1 2) "d1")')
check_read('trailing garbage, carriage return',
           '(list (condition-case e (read-from-minibuffer "" nil nil t) (error e)) '
           '(read-string "") (read-string ""))',
           b'(1 2) z\na\rb', '((invalid-read-syntax "Trailing garbage following expression") "a" "b")')
check_read('bytes become characters',
           '(let* ((a (read-string "")) (b (read-string ""))) '
           '(list (length a) (aref a 0) (multibyte-string-p b) (aref b 0)))',
           b'\303\251x\n\377\n', '(2 233 nil 255)')
check_read('one input for read-char and read-string',
           '(list (read-char) (read-string "") (read-char))', b'xab\ny', '(120 "ab" 121)')
# Standard input is read in blocks: the readers still share one stream,
# across block ends (one falling inside a character), a read-event and a
# last line without its newline.
check_read('readers mixed over block ends',
           '(let* ((a (read-string "")) (b (read-char)) (c (read-event)) (d (read-string "")) '
           '(e (condition-case err (read-string "") (error err)))) '
           '(list (length a) (aref a 0) (aref a 1) (aref a 3000) b c d e))',
           b'x' + '\u00e9'.encode() * 3000 + b'\nqrtail',
           '(3001 120 233 233 113 114 "tail" (end-of-file "Error reading from stdin"))')
lines = ['%d:%s' % (i, 'z' * (i % 50)) for i in range(2000)]
check_read('read-char then read-string, line by line',
           '(let ((sum 0)) (dotimes (_ 2000) (setq sum (+ sum (read-char) '
           '(* 1000 (length (read-string "")))))) sum)',
           ''.join(l + '\n' for l in lines).encode(),
           str(sum(ord(l[0]) + 1000 * (len(l) - 1) for l in lines)))

# A line that arrives in pieces is read whole; what follows it is left for
# the next reader.
p = subprocess.Popen([TOLVA, '--batch', '--eval', '(prin1 (list (read-string "") (read-char)))'],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     env=dict(os.environ, LC_ALL='C'))
for piece in (b'ab', b'c', b'\nd'):
    p.stdin.write(piece)
    p.stdin.flush()
    time.sleep(0.2)
p.stdin.close()
check('line in pieces', (p.wait(timeout=120), p.stdout.read()), (0, b'("abc" 100)'))

check_read('end of input', '(condition-case e (read-string "P: ") (error e))', b'',
           'P: (end-of-file "Error reading from stdin")')
check_read('hidden answer', '(let ((read-hide-char 42)) (read-string "K: "))', b'pw\n',
           'K: **\n"pw"')
# The completing read: the typed line, or the default for an empty one;
# the prompt goes to standard output.
check_read('completing-read',
           '(list (completing-read "C: " (quote ("ab"))) (completing-read "D: " nil nil nil nil nil '
           '(quote ("d" "e"))) (read-buffer "B: " "*scratch*"))',
           b'ab\n\n\n', 'C: D: B (default *scratch*): ("ab" "d" "*scratch*")')
check_read('read-number through the real reader', '(read-number "N: ")', b'x\n42\n',
           'N: N: 42')

# Keys from a keyboard macro are read in the mini-window even in batch
# mode; a second read from inside the first, with recursive minibuffers
# off, is an error that ends the run.
setup = ('(use-global-map (make-keymap)) '
         '(define-key (current-global-map) [f5] (lambda () (interactive) (read-from-minibuffer "P: "))) '
         '(define-key (current-global-map) [f6] (lambda () (interactive) (read-from-minibuffer "Q: "))) ')
status, out, err = run(['--eval', '(progn %s (execute-kbd-macro [f5 f6]))' % setup])
check('recursive read refused', (status, out, err.strip().splitlines()[-1:]),
      (255, '', ['After 0 kbd macro iterations: '
                 'Command attempted to use minibuffer while in minibuffer']))

# A hidden read ended by a termination signal gives the echo back.
import pty
import select
import signal
import termios
import time


# Reads the pseudo-terminal FD (the current child's) until TEXT appears.
def wait_for_output(text):
    seen = b''
    deadline = time.monotonic() + 60
    while text not in seen and time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 1)
        if r:
            try:
                seen += os.read(fd, 100)
            except OSError:
                break
    return text in seen


pid, fd = pty.fork()
if pid == 0:
    os.environ['LC_ALL'] = 'C'
    os.execv(TOLVA, [TOLVA, '--batch', '--eval', '(let ((read-hide-char 42)) (read-string "K: "))'])
check('prompt shown', wait_for_output(b'K: '), True)
check('echo off while hidden', bool(termios.tcgetattr(fd)[3] & termios.ECHO), False)
os.kill(pid, signal.SIGTERM)
status = None
deadline = time.monotonic() + 60
while status is None and time.monotonic() < deadline:
    done, st = os.waitpid(pid, os.WNOHANG)
    if done:
        status = st
    else:
        time.sleep(0.05)
if status is None:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
check('ended by the signal', status is not None and os.waitstatus_to_exitcode(status), 15)
check('echo back on', bool(termios.tcgetattr(fd)[3] & termios.ECHO), True)
os.close(fd)

# A hidden read ended by an error (end of input) gives the echo back as it
# unwinds, while the run goes on to its next read.
pid, fd = pty.fork()
if pid == 0:
    os.environ['LC_ALL'] = 'C'
    os.execv(TOLVA, [TOLVA, '--batch', '--eval',
                     '(progn (condition-case nil (let ((read-hide-char 42)) (read-string "K: ")) '
                     '(error nil)) (read-string "Z: "))'])



check('error: prompt shown', wait_for_output(b'K: '), True)
check('error: echo off while hidden', bool(termios.tcgetattr(fd)[3] & termios.ECHO), False)
os.write(fd, b'\x04')
check('error: next prompt shown', wait_for_output(b'Z: '), True)
check('error: echo back on', bool(termios.tcgetattr(fd)[3] & termios.ECHO), True)
os.kill(pid, signal.SIGKILL)
os.waitpid(pid, 0)
os.close(fd)

for name, got, expected in failures:
    print('FAIL %s: got %r, expected %r' % (name, got, expected))
print('%d failed' % len(failures))
sys.exit(1 if failures else 0)
