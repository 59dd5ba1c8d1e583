#!/usr/bin/python3
"""One editing burst in an 80x24 pane of a private tmux server: start an
editor on a file of 10,000 lines, open a line after the first, type 1,000
lines of 64 characters, each ended by RET (about 65,000 keys in 17
`send-keys -l', since tmux takes a command of at most 16 KB), save and
exit.

Usage: drive.py SIDE PROGRAM TOP
  SIDE is "tolva" (PROGRAM is the editor, with auto-saving off as vim's -n
  turns off its swap file: C-e RET text C-x C-s C-x C-c)
  or "vim" (PROGRAM is vim: o text Esc :wq Enter).  Each side's keys go
  as `send-keys' run one after the other without a pause: the opening
  keys, the text, the closing keys.

Prints the SHA-256 of the file written, "bytes N" (what the editor wrote
to the pane from the first key to its exit) and, last, the seconds from
the first key to the exit, taken inside the pane by `date' once the editor
has exited."""
import hashlib
import os
import shutil
import sys
import tempfile
import threading
import time

side, program, top = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(top, 'test', 'support'))
from tolva_checks import tmux_server, wait_for  # noqa: E402
from tolva_screen import Pane, peak_kib  # noqa: E402

LINE = 'the quick brown fox jumps over a lazy dog while seven wizards box'
TYPED = ['%s %03d' % (LINE[:60], i) for i in range(1000)]
# RET (a carriage return) ends each line in both editors.
CHUNKS = ['\r'.join(TYPED[i:i + 60]) + ('\r' if i + 60 < len(TYPED) else '')
          for i in range(0, len(TYPED), 60)]

if side == 'tolva':
    # vim runs with -n, no recovery file: Tolva keeps none either, so that
    # neither side writes one or reports writing it on the screen.
    argv = [program, '--eval', '(setq auto-save-default nil)']
    opening, closing = [['C-e', 'Enter']], [['C-x', 'C-s', 'C-x', 'C-c']]
elif side == 'vim':
    argv = [program, '-u', 'NONE', '-i', 'NONE', '-n']
    opening, closing = [['o']], [['Escape', ':wq', 'Enter']]
else:
    sys.exit('drive.py: unknown side %s' % side)

work = tempfile.mkdtemp(prefix='edit-session-')
try:
    path = os.path.join(work, 'f')
    lines = ['line %05d\n' % i for i in range(1, 10001)]
    with open(path, 'w') as f:
        f.writelines(lines)
    end = os.path.join(work, 'end')
    output = os.path.join(work, 'output')
    with tmux_server('edit-session') as tmux:
        pane = Pane(tmux, 'edit', argv + ['f'], cwd=work,
                    after='date +%s.%N > end.tmp; mv end.tmp end')
        if not pane.wait_raw():
            sys.exit('drive.py: %s never took the terminal' % side)
        # Ready once the first lines are on the screen and it is quiet.
        pane.wait_rows(lambda rows: 'line 00001' in rows[0] or 'line 00001' in rows[1])
        pane.rows(quiet=0.3)
        pane.count_output(output)
        pid = pane.program_pid(argv[0])
        peak = [0]

        def watch():
            # The program's peak memory, read until it exits.
            while True:
                now = peak_kib(pid)
                if not now:
                    return
                peak[0] = max(peak[0], now)
                time.sleep(0.002)
        watcher = threading.Thread(target=watch)
        watcher.start()
        start = time.time()
        pane.keys(*opening, *(['-l', chunk] for chunk in CHUNKS), *closing, pause=0)
        if not wait_for(lambda: os.path.exists(end), 60):
            sys.exit('drive.py: %s did not exit; screen:\n%s' % (side, '\n'.join(pane.capture())))
        with open(end) as f:
            seconds = float(f.read()) - start
        written = pane.output_quiet(output)
        watcher.join()
    with open(path) as f:
        got = f.read()
    expected = ''.join(lines[:1]) + '\n'.join(TYPED) + '\n' + ''.join(lines[1:])
    if got != expected:
        sys.exit('drive.py: %s saved the wrong text' % side)
    print(hashlib.sha256(got.encode()).hexdigest())
    print('peak_kib %d' % peak[0])
    print('bytes %d' % written)
    print('%.4f' % seconds)
finally:
    shutil.rmtree(work, ignore_errors=True)
