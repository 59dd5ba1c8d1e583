#!/usr/bin/python3
"""Write the display-property benchmark's text: DIR/text.txt, 140,000
seeded lines of 5 to 17 lowercase words of 2 to 9 letters, one space
apart (about 10 MB)."""
import os
import random
import sys


def main():
    out_dir = sys.argv[1]
    rng = random.Random(100)
    letters = 'abcdefghijklmnopqrstuvwxyz'
    lines = []
    for _ in range(140000):
        words = [''.join(rng.choice(letters) for _ in range(rng.randint(2, 9)))
                 for _ in range(rng.randint(5, 17))]
        lines.append(' '.join(words))
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, 'text.txt'), 'w', encoding='ascii', newline='\n') as f:
        f.write('\n'.join(lines) + '\n')


main()
