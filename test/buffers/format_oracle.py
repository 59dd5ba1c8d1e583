#!/usr/bin/env python3
"""Oracle for the formatter's numeric conversions: python3's % operator.

Reads lines "FORMAT<TAB>KIND<TAB>VALUE" from standard input and writes one
line per case: FORMAT % VALUE.  KIND is "i" for an integer written in
decimal, "f" for a float written as float.hex() accepts it, and "t" for a
float formatted as an integer (truncated toward zero first, as the
formatter does for %d, %o, %x and %X).
"""

import sys

for line in sys.stdin:
    fmt, kind, text = line.rstrip('\n').split('\t')
    if kind == 'i':
        value = int(text)
    elif kind == 'f':
        value = float.fromhex(text)
    else:
        value = int(float.fromhex(text))
    sys.stdout.write((fmt % value) + '\n')
