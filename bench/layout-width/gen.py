#!/usr/bin/python3
"""Write the width benchmark's text: DIR/text.txt, about MB megabytes of
seeded lines of lowercase letters, spaces and TABs in which one character
in fifty is a control character (1-8, 11-31 or 127; never TAB, newline
or carriage return).  Each line is 20-180 columns wide as a terminal
shows it (TABs to the next multiple of 8, control characters as ^X).
A text of the same size made before is kept: the generator is seeded, so
it would write the same bytes again."""
import os
import random
import sys


def main():
    out_dir, mb = sys.argv[1], float(sys.argv[2])
    path = os.path.join(out_dir, 'text.txt')
    stamp = path + '.mb'
    if os.path.exists(path) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == repr(mb):
                return
    rng = random.Random(99)
    plain = 'abcdefghijklmnopqrstuvwxyz' + ' ' * 5 + '\t'
    controls = [chr(c) for c in list(range(1, 9)) + list(range(11, 13)) + list(range(14, 32))
                + [127]]
    lines, size = [], 0
    while size < mb * 1e6:
        goal = rng.randint(20, 180)
        chars, col = [], 0
        while True:
            c = rng.choice(controls) if rng.random() < 0.02 else rng.choice(plain)
            width = 8 - col % 8 if c == '\t' else 2 if c in controls else 1
            if col + width > goal:
                break
            chars.append(c)
            col += width
        chars.append('x' * (goal - col))
        line = ''.join(chars)
        lines.append(line)
        size += len(line) + 1
    os.makedirs(out_dir, exist_ok=True)
    with open(path, 'w', encoding='ascii', newline='\n') as f:
        f.write('\n'.join(lines) + '\n')
    with open(stamp, 'w') as f:
        f.write(repr(mb))


main()
