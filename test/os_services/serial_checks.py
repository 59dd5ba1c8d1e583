#!/usr/bin/python3
"""A serial line driven through `tolva --batch', over a pair of
pseudo-terminals that socat joins, and judged from outside with stty.
Skipped (and said so) only when socat is missing; scripts/setup installs it.

Usage: serial_checks.py TOLVA
"""
import os
import subprocess
import sys
import time

TOLVA = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, lisp_str, oracle, run, setup  # noqa: E402
setup(TOLVA)

PRELUDE = ('(setq print-escape-newlines t)\n'
           '(defun wait (f) (while (not (funcall f)) (accept-process-output nil 0.05)))\n')


def pty_pair(d):
    """socat joining the pseudo-terminals D/a and D/b, once both exist."""
    a, b = os.path.join(d, 'a'), os.path.join(d, 'b')
    pair = subprocess.Popen(['socat', 'pty,raw,echo=0,link=' + a, 'pty,raw,echo=0,link=' + b],
                            stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not (os.path.exists(a) and os.path.exists(b)) and time.monotonic() < deadline:
        time.sleep(0.02)
    return pair, a, b


def stty_words(port):
    # All settings: the short form leaves out some that differ from sane.
    return subprocess.run(['stty', '-F', port, '-a'], capture_output=True, text=True,
                          timeout=30).stdout.split()


if not oracle('socat'):
    finish()

d = fresh()
pair, a, b = pty_pair(d)
try:
    # 7 data bits, even parity, 2 stop bits; a byte written at the far
    # end arrives; a bad byte size is refused and changes nothing.
    status, out, err = run(
        '(let ((p (make-serial-process :port %s :speed 9600 :bytesize 7 :parity (quote even)'
        ' :stopbits 2)))'
        ' (call-process "sh" nil nil nil "-c" %s)'
        ' (wait (lambda () (> (buffer-size (process-buffer p)) 0)))'
        ' (prin1 (list (process-contact p :summary)'
        ' (save-current-buffer (set-buffer (process-buffer p)) (buffer-string))'
        ' (condition-case e (serial-process-configure :process p :bytesize 9) (error e))'
        ' (process-contact p :summary))))'
        % (lisp_str(a), lisp_str('printf ping > ' + b)),
        prelude=PRELUDE, cwd=d, timeout=120)
    check('line settings and data', out,
          '("7E2" "ping" (error ":bytesize must be nil (8), 7, or 8") "7E2")')
    # The settings as the system holds them: a pseudo-terminal keeps the
    # speed and the stop bits, though not the byte size or parity.
    words = stty_words(a)
    check('stty speed', ' '.join(words[:3]), 'speed 9600 baud;')
    check('stty stop bits', 'cstopb' in words, True)

    # Another speed and one stop bit reach the device too.
    status, out, err = run(
        '(let ((p (make-serial-process :port %s :speed 19200)))'
        ' (prin1 (process-contact p :summary)))' % lisp_str(a),
        prelude=PRELUDE, cwd=d, timeout=120)
    check('second summary', out, '"8N1"')
    words = stty_words(a)
    check('stty second speed', ' '.join(words[:3]), 'speed 19200 baud;')
    check('stty one stop bit', '-cstopb' in words, True)

    # Bytes sent go out on the line: read them at the far end.
    with open(b, 'rb', buffering=0) as far:
        status, out, err = run(
            '(let ((p (make-serial-process :port %s :speed 9600)))'
            ' (process-send-string p "pong") (process-send-eof p)'
            ' (prin1 (process-status p)))' % lisp_str(a),
            prelude=PRELUDE, cwd=d, timeout=120)
        check('status after end of output', out, 'open')
        got = b''
        deadline = time.monotonic() + 30
        os.set_blocking(far.fileno(), False)
        while len(got) < 4 and time.monotonic() < deadline:
            try:
                got += far.read(4 - len(got)) or b''
            except BlockingIOError:
                time.sleep(0.02)
        check('bytes sent', got, b'pong')
finally:
    pair.terminate()
    pair.wait(timeout=30)
finish()
