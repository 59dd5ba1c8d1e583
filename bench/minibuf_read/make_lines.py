#!/usr/bin/python3
"""Write FILE: 10^5 seeded lines of 0-9 letters a-z."""
import os
import random
import sys

path = sys.argv[1]
rng = random.Random(77)
lines = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(0, 9)))
         for _ in range(100000)]
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path + '.tmp', 'w') as f:
    f.write(''.join(line + '\n' for line in lines))
os.rename(path + '.tmp', path)
