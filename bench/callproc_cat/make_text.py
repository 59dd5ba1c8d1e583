#!/usr/bin/python3
"""Write 256 MiB of ASCII text lines to FILE, unless it is there already."""
import os
import sys

SIZE = 256 * 1024 * 1024
path = sys.argv[1]
if not (os.path.exists(path) and os.path.getsize(path) == SIZE):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    line = b'the quick brown fox jumps over the lazy dog, line of sixty-four\n'
    block = line * (1024 * 1024 // len(line) + 1)
    with open(path + '.tmp', 'wb') as f:
        left = SIZE
        while left > 0:
            piece = block[:min(left, len(block))]
            f.write(piece)
            left -= len(piece)
    os.rename(path + '.tmp', path)
