#!/usr/bin/python3
"""Write FILE: 800 seeded prefixes of 1-3 letters a-e, one a line, a blank
line, then 10^5 seeded words of 1-8 letters a-e, one a line."""
import os
import random
import sys

path = sys.argv[1]
rng = random.Random(77)


def word(low, high):
    return ''.join(rng.choice('abcde') for _ in range(rng.randint(low, high)))


prefixes = [word(1, 3) for _ in range(800)]
words = [word(1, 8) for _ in range(100000)]
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path + '.tmp', 'w') as f:
    f.write('\n'.join(prefixes) + '\n\n' + '\n'.join(words) + '\n')
os.rename(path + '.tmp', path)
