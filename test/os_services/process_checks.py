#!/usr/bin/python3
"""Asynchronous processes driven through `tolva --batch' and judged from
outside: descriptors beyond the 1024 that glibc's select sets hold, an
error in a filter reported on standard error with the batch exit status,
and children ended when the editor ends.

Usage: process_checks.py TOLVA
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, run, setup  # noqa: E402
setup(TOLVA)

PRELUDE = ('(defun bs (b) (save-current-buffer (set-buffer b) (buffer-string)))\n'
           '(defun run (p) (while (accept-process-output p)) (bs (process-buffer p)))\n')


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 4096 if hard == resource.RLIM_INFINITY else min(4096, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


# 300 pipe processes hold 1200 descriptors: output of a later child still
# arrives, its descriptor far beyond 1024.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if hard == resource.RLIM_INFINITY or hard >= 4096:
    status, out, err = run(
        '(progn (dotimes (i 300) (make-pipe-process :name "pp"))'
        ' (prin1 (list (length (process-list))'
        ' (run (make-process :name "late" :buffer "late" :command (list "echo" "late")'
        ' :connection-type (quote pipe))))))',
        prelude=PRELUDE, preexec=raise_nofile, timeout=120)
    check('many descriptors', out, '(300 "late\n\nProcess late finished\n")')

# A filter's error, with nobody to catch it, is reported as a batch error.
status, out, err = run(
    '(progn (make-process :name "f" :command (list "echo" "x") :connection-type (quote pipe)'
    ' :filter (lambda (p s) (error "boom")))'
    ' (while (process-list) (accept-process-output nil 0.05)))',
    timeout=120, expect_ok=False)
check('filter error status', status, 255)
check('filter error text', 'error in process filter: boom' in err, True)

# Children end with the editor: a child that would sleep long is gone
# once the run is over.
status, out, err = run(
    '(let ((p (make-process :name "s" :command (list "sleep" "300")'
    ' :connection-type (quote pipe)))) (princ (process-id p)))',
    timeout=120)
pid = int(out)
deadline = time.monotonic() + 60
alive = True
while alive and time.monotonic() < deadline:
    try:
        os.kill(pid, 0)
        with open('/proc/%d/stat' % pid) as f:
            alive = f.read().split(') ')[-1][0] != 'Z'
        time.sleep(0.05)
    except (ProcessLookupError, FileNotFoundError):
        alive = False
check('child killed at exit', alive, False)

# While a batch read waits for standard input, process output is read and
# filters run: the filter's mark appears before any input is given.
with tempfile.TemporaryDirectory() as d:
    mark = os.path.join(d, 'mark')
    prog = os.path.join(d, 'f.tl')
    with open(prog, 'w') as f:
        f.write('(progn (make-process :name "x" :command (list "echo" "hi")'
                ' :connection-type (quote pipe)'
                ' :filter (lambda (p s) (write-region s nil %s nil (quote silent))))'
                ' (princ (list (read-event))))' % ('"' + mark + '"'))
    proc = subprocess.Popen([TOLVA, '--batch', '-l', prog], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, LC_ALL='C'))
    deadline = time.monotonic() + 60
    while not os.path.exists(mark) and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.05)
    check('filter ran during a read', os.path.exists(mark), True)
    out, err = proc.communicate(b'a', timeout=60)
    check('the read then', out.decode(), '(97)')
    with open(mark) as f:
        check('filter output', f.read() if os.path.exists(mark) else None, 'hi\n')

# What a filter is handed for each coding system: every byte value and a
# CRLF, joined over the reads.  Codings that keep bytes hand them over as
# read, in a unibyte string; the others decode.
ALL_BYTES = bytes(range(256)) + b'\r\n'
CODING_CASES = [
    ('binary', ALL_BYTES, False),
    ('no-conversion', ALL_BYTES, False),
    ('raw-text-unix', ALL_BYTES, False),
    ('raw-text-dos', ALL_BYTES[:-2] + b'\n', False),
    ('latin-1-unix', ALL_BYTES, True),
]
for coding, want, multibyte in CODING_CASES:
    status, out, err = run(
        '(let* ((got nil) (p (make-process :name "b" :coding (quote %s)'
        ' :command (list "python3" "-c" "import sys; sys.stdout.buffer.write(bytes(range(256)) + b\\"\\\\r\\\\n\\")")'
        ' :connection-type (quote pipe) :filter (lambda (_p s) (push s got)))))'
        ' (while (accept-process-output p))'
        ' (let ((s (apply (function concat) (nreverse got))))'
        ' (prin1 (list (multibyte-string-p s) (append s nil)))))' % coding,
        timeout=120)
    check('filter text through ' + coding, out,
          '(%s (%s))' % ('t' if multibyte else 'nil', ' '.join(str(b) for b in want)))

finish()
