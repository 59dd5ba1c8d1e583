#!/usr/bin/python3
"""The peer of the row layout benchmark: the lines of FILE cut into rows
of 79 columns, each row of a longer line ending in a backslash, TABs
spaced to the next multiple of 8 of the line's columns; the first
WINDOWS x ROWS rows printed without trailing blanks, then the seconds
taken.  A window that starts inside a TAB lays the whole TAB out again,
from the column where it began, as a window started at its position
does."""
import sys
import time


def char_start(line, col):
    """The expanded column where the character covering COL begins."""
    c = 0
    for ch in line:
        w = 8 - c % 8 if ch == '\t' else 1
        if c + w > col:
            return c
        c += w
    return col


def main():
    path, windows, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(path, encoding='ascii', newline='\n') as f:
        text = f.read()
    start = time.perf_counter()
    want = windows * rows
    out = []
    n = 0
    for line in text.split('\n'):
        if n >= want:
            break
        s = line.expandtabs(8)
        if len(s) <= 79:
            out.append(s.rstrip(' '))
            n += 1
            continue
        col = 0
        while True:
            if len(s) - col <= 79:
                out.append(s[col:].rstrip(' '))
                n += 1
                break
            out.append(s[col:col + 79] + '\\')
            n += 1
            col += 79
            if n % rows == 0 and '\t' in line:
                col = char_start(line, col)
    del out[want:]
    sys.stdout.write('\n'.join(out) + '\n')
    sys.stdout.flush()
    print('%.6f' % (time.perf_counter() - start))


main()
