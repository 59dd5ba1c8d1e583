#!/usr/bin/python3
"""Messages in batch mode: the bytes on standard error (encoding, owed
newlines, cleared messages) and the bell on standard output, judged by
Python from outside.

Usage: messages_checks.py TOLVA
"""
import json
import os
import subprocess
import sys
import tempfile

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, setup  # noqa: E402
setup(TOLVA)


def streams(expr, env_extra=None):
    """(stdout, stderr) bytes of `tolva --batch --eval EXPR'."""
    env = dict(os.environ, LC_ALL='C')
    env.update(env_extra or {})
    p = subprocess.run([TOLVA, '--batch', '--eval', expr], capture_output=True, env=env,
                       timeout=120)
    check('status of ' + expr, p.returncode, 0)
    return p.stdout, p.stderr


# A message with logging off still goes to standard error; a cleared
# message is an empty line, or nothing with the cursor in the echo area;
# the text is encoded by `coding-system-for-write' when it is set.
out, err = streams(
    '(progn (setq messages-buffer-name (quote x)) (message "q")'
    ' (let ((message-log-max nil)) (message "zz")) (message nil)'
    ' (let ((cursor-in-echo-area t)) (message nil))'
    ' (let ((message-log-max nil) (coding-system-for-write (quote iso-8859-1)))'
    '   (message "%c" 233))'
    ' (prin1 (list messages-buffer-name'
    '   (save-current-buffer (set-buffer "*Messages*") (buffer-string)) (current-message))))')
check('stderr of messages', err, b'q\nzz\n\n\xe9\n')
check('value', out, b'("*Messages*" "q\n" nil)')

# Without `coding-system-for-write', `locale-coding-system' encodes; with
# neither the text goes out in the internal form.
out, err = streams('(let ((locale-coding-system (quote utf-8))) (message "%c" 233))')
check('locale encoding', err, b'\xc3\xa9\n')
out, err = streams('(let ((locale-coding-system nil)) (message "%s" (string 233 #x3fffe9)))')
check('internal form', err, '\u00e9'.encode() + b'\xe9\n')

# Output printed on standard output leaves its line open: the next
# message starts with a newline on standard error.
out, err = streams('(progn (princ "partial") (message "after") (message "next"))')
check('owed newline', (out, err), (b'partial', b'\nafter\nnext\n'))

# The bell in batch mode is BEL on standard output, inside a keyboard
# macro too.
out, err = streams('(let ((executing-kbd-macro "x")) (ding) (ding t))')
check('bell', out, b'\x07\x07')

# Messages of the native code (loading a file) go to standard error in
# batch mode, without the log.
with tempfile.NamedTemporaryFile('w', suffix='.tl', delete=False) as f:
    f.write('(setq msg-check-loaded t)\n')
    path = f.name
try:
    out, err = streams('(progn (load %s nil nil t) (prin1 (get-buffer "*Messages*")))'
                       % json.dumps(path))
finally:
    os.unlink(path)
check('load messages', (err, out), (b'Loading ' + path.encode() + b' (source)...\n', b'nil'))

finish()
