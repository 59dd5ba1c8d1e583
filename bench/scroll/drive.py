#!/usr/bin/python3
"""One side of bench/scroll: scroll a 1.2 x 10^5-line file by one line at a
time, 10^5 times, with a screen update each, in an 80x24 pane of a private
tmux server.  Prints "bytes N" (what the program wrote to the pane from
the key that starts the loop on) and, last, the seconds from that key
until the pane shows line 100,001 at the top and is quiet.

Usage: drive.py tolva|vim TOP BUILD   (SCROLLS=N in the environment for a
shorter run while working on it)
"""
import os
import random
import shutil
import sys
import tempfile
import time

SIDE, TOP, BUILD = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(TOP, 'test', 'support'))
from tolva_checks import tmux_server  # noqa: E402
from tolva_screen import Pane, peak_kib  # noqa: E402

LINES, SCROLLS = 120000, int(os.environ.get("SCROLLS", "100000"))

work = tempfile.mkdtemp(prefix='bench-scroll-')
try:
    rng = random.Random(103)
    text = [''.join(chr(97 + rng.randrange(26)) for _ in range(rng.randint(5, 70)))
            for _ in range(LINES)]
    path = os.path.join(work, 'f')
    with open(path, 'w') as f:
        f.write('\n'.join(text) + '\n')
    target = text[SCROLLS]

    if SIDE == 'tolva':
        keys = os.path.join(work, 'k.tl')
        with open(keys, 'w') as f:
            f.write('(modify-frame-parameters nil (quote ((menu-bar-lines . 0))))\n'
                    '(define-key global-map "\\C-o" (lambda () (interactive)'
                    ' (dotimes (i %d) (scroll-up 1) (redisplay))))\n'
                    '(insert-file-contents "%s")\n' % (SCROLLS, path))
        argv = [os.path.join(BUILD, 'tolva'), '-nw', '-l', keys]
        start_keys = [['C-o']]
    else:
        argv = ['vim', '-u', 'NONE', '-i', 'NONE', '-n', path]
        start_keys = [['-l', ':for i in range(%d) | exe "normal! \\<C-e>" | redraw | endfor'
                       % SCROLLS], ['Enter']]

    with tmux_server('bench-scroll-' + SIDE) as tmux:
        pane = Pane(tmux, 'scroll', argv, cwd=work)
        pane.wait_raw()
        pane.wait_rows(lambda rows: rows and rows[0] == text[0])
        pane.rows()
        count = os.path.join(work, 'bytes')
        for k in start_keys[:-1]:
            pane.keys(k)
        pane.rows()
        pane.count_output(count)
        began = time.perf_counter()
        pane.keys(start_keys[-1], pause=0)
        rows = pane.wait_rows(lambda rows: rows and rows[0] == target, limit=600)
        ended = time.perf_counter()
        if rows[0] != target:
            sys.exit('%s: the loop did not end at line %d: %r' % (SIDE, SCROLLS + 1, rows[0]))
        size = pane.output_quiet(count)
        print('peak_kib %d' % peak_kib(pane.program_pid(argv[0])))
        print('bytes %d' % size)
        print('%.3f' % (ended - began))
finally:
    shutil.rmtree(work, ignore_errors=True)
