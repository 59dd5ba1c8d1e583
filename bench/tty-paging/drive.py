#!/usr/bin/python3
"""One side of the tty-paging benchmark: page through a 50,000-line file in
an 80x24 pane of a private tmux server, 2,500 pages forward, and time it
from the first key to the last screen.

Usage: drive.py tolva|vim PROGRAM TOP

Both sides show 21 text lines between a top row and a bottom pair of rows
(the editor's menu-bar row, mode line and echo area; vim's tab line,
status line and command line), so a page is 19 lines on both and the last
screen starts at the same line of the file.  Printed: the first text row
of the last screen, "bytes N" (what the program wrote to the pane from
the first key on), and on the last line the seconds measured.
"""
import os
import random
import shutil
import sys
import tempfile
import time
import unicodedata

side, program, top = sys.argv[1:4]
if os.sep in program:
    program = os.path.abspath(program)
sys.path.insert(0, os.path.join(top, 'test', 'support'))
from tolva_checks import tmux_server  # noqa: E402
from tolva_screen import Pane, peak_kib  # noqa: E402

LINES, PAGES, PAGE, ROWS = 50000, 2500, 19, 21
WORDS = ['alpha', 'beta', 'gamma', 'delta', 'paging', 'screen', 'line', 'the', 'of', 'and',
         'café', 'naïve', 'garçon', 'señor', 'über', 'façade', 'déjà', 'Ærø',
         '中文', '日本語', '한국어', '漢字', '東京', '北京']


def columns(text):
    """Display columns of TEXT with tabs every 8 columns."""
    col = 0
    for c in text:
        if c == '\t':
            col += 8 - col % 8
        else:
            col += 2 if unicodedata.east_asian_width(c) in 'WF' else 1
    return col


def make_file(path):
    """The seeded file: numbered lines of words and tabs, none wider than
    72 columns, so that no line wraps on either side."""
    rng = random.Random(105)
    with open(path, 'w', encoding='utf-8') as f:
        for n in range(1, LINES + 1):
            line = '%05d' % n
            while True:
                piece = ('\t' if rng.random() < 0.15 else ' ') + rng.choice(WORDS)
                if columns(line + piece) > 72 or rng.random() < 0.06:
                    break
                line += piece
            f.write(line + '\n')


def main():
    work = tempfile.mkdtemp()
    try:
        path = os.path.join(work, 'f.txt')
        make_file(path)
        if side == 'tolva':
            argv, key = [program, 'f.txt'], 'C-v'
        else:
            argv = [program, '-u', 'NONE', '-i', 'NONE', '-n',
                    '-c', 'set laststatus=2 showtabline=2', 'f.txt']
            key = 'C-f'
        with tmux_server('bench-paging') as tmux:
            pane = Pane(tmux, 'p', argv, cwd=work)
            pane.wait_raw()
            pane.wait_rows(lambda rows: len(rows) > 1 and rows[1].startswith('00001'))
            pane.rows()
            out = os.path.join(work, 'out')
            pane.count_output(out)
            last = '%05d' % (PAGES * PAGE + 1)
            # All the keys at once, as typed ahead.  The time ends with the
            # last byte of the last screen: whenever the output pauses the
            # screen is read, and once it shows the last page the output is
            # followed until it has been quiet for a while.
            def final(rows):
                return len(rows) > 1 and rows[1].startswith(last)
            with open(out, 'rb') as written:
                start = time.perf_counter()
                pane.keys([key] * PAGES, pause=0)
                grew, checked, done = start, None, False
                while True:
                    now = time.perf_counter()
                    if written.read():
                        grew = now
                    elif done:
                        if now - grew > 0.3:
                            break
                    elif now - grew > 0.01 and checked != grew:
                        checked = grew
                        done = final(pane.capture())
                    elif now - start > 120:
                        sys.exit('%s: the last page never showed' % side)
                    time.sleep(0.0005)
            elapsed = grew - start
            size = pane.output_quiet(out)
            rows = pane.rows()
            print(rows[1].split()[0])
            print('peak_kib %d' % peak_kib(pane.program_pid(program)))
            print('bytes %d' % size)
            print('%.4f' % elapsed)
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
