#!/usr/bin/python3
"""gen.py FILE: write 100 MB of UTF-8 text, lines of about 100 characters
with a tenth of them non-ASCII (Latin, CJK, and some above U+FFFF)."""
import random
import sys

rng = random.Random(36)
ascii_part = 'abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.,;'
wide = ['\u00e9', '\u00fc', '\u00df', '\u4e9c', '\u3042', '\u0416', '\U0001F600', '\U00010348']
lines = []
for _ in range(2000):
    chars = [rng.choice(wide) if rng.random() < 0.1 else rng.choice(ascii_part)
             for _ in range(rng.randint(60, 140))]
    lines.append(''.join(chars) + '\n')
block = ''.join(lines).encode('utf-8')
target = 100 * 1000 * 1000
with open(sys.argv[1], 'wb') as f:
    written = 0
    while written + len(block) <= target:
        f.write(block)
        written += len(block)
