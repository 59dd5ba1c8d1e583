#!/usr/bin/python3
"""Write the row layout benchmark's text: DIR/text.txt, about MB megabytes
of seeded lines of prose, 0 to 200 columns each, of words of lowercase
letters separated by spaces and now and then a TAB."""
import os
import random
import sys


def main():
    out_dir, mb = sys.argv[1], float(sys.argv[2])
    rng = random.Random(101)
    letters = 'abcdefghijklmnopqrstuvwxyz'
    lines, size = [], 0
    while size < mb * 1e6:
        target = rng.randint(0, 200)
        line = ''
        while len(line) < target:
            if line:
                line += '\t' if rng.random() < 0.05 else ' '
            line += ''.join(rng.choices(letters, k=rng.randint(1, 10)))
        line = line[:target]
        lines.append(line)
        size += len(line) + 1
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, 'text.txt'), 'w', encoding='ascii', newline='\n') as f:
        f.write('\n'.join(lines) + '\n')


main()
