#!/usr/bin/python3
"""Write the 100 MB regexp benchmark text once: lines of 5-15 words drawn
from 32 lowercase words without q or z by a shared LCG, "quartz" on every
1000th line and "zebra" on every 1500th.  Writes text.txt in the directory
given."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
txt = os.path.join(out, 'text.txt')
if not os.path.exists(txt):
    words = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel',
             'india', 'juliet', 'kilo', 'lima', 'mike', 'november', 'oscar', 'papa',
             'romeo', 'sierra', 'tango', 'uniform', 'victor', 'whiskey', 'xray', 'yankee',
             'amber', 'birch', 'cedar', 'dune', 'ember', 'fern', 'grove', 'heath']
    state = 12345

    def lcg():
        global state
        state = (state * 1103515245 + 12345) % 2147483648
        return state >> 16

    lines, size, i = [], 0, 0
    while size < 100_000_000:
        i += 1
        ws = [words[lcg() % 32] for _ in range(5 + lcg() % 11)]
        if i % 1000 == 0:
            ws[len(ws) // 2] = 'quartz'
        if i % 1500 == 0:
            ws[0] = 'zebra'
        line = ' '.join(ws) + '\n'
        lines.append(line)
        size += len(line)
    text = ''.join(lines)
    with open(txt + '.tmp', 'w') as f:
        f.write(text)
    os.replace(txt + '.tmp', txt)
