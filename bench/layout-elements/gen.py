#!/usr/bin/python3
"""Write the layout benchmark's text: DIR/text.txt, about MB megabytes of
seeded lines of lowercase letters and spaces in which one character in
twenty is a control character (1-8, 11-31 or 127; never TAB or newline)."""
import os
import random
import sys


def main():
    out_dir, mb = sys.argv[1], float(sys.argv[2])
    rng = random.Random(95)
    plain = 'abcdefghijklmnopqrstuvwxyz' + ' ' * 5
    controls = [chr(c) for c in list(range(1, 9)) + list(range(11, 32)) + [127]]
    lines, size = [], 0
    while size < mb * 1e6:
        n = rng.randint(1, 140)
        line = ''.join(rng.choice(controls) if rng.random() < 0.05 else rng.choice(plain)
                       for _ in range(n))
        lines.append(line)
        size += n + 1
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, 'text.txt'), 'w', encoding='ascii', newline='\n') as f:
        f.write('\n'.join(lines) + '\n')


main()
