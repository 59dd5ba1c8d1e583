#!/usr/bin/python3
"""Write the whole-file editing text once: 2.25 million lines of UTF-8
(about 100 MB), 4-10 words a line drawn by a seeded LCG from 40 words, six
of them not ASCII; "quartz" and "zebra" appear before a word now and then,
sometimes before one with a non-ASCII letter.  Usage: gen.py FILE"""
import os
import sys

path = sys.argv[1]
if not os.path.exists(path):
    words = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel',
             'india', 'juliet', 'kilo', 'lima', 'mike', 'november', 'oscar', 'papa',
             'romeo', 'sierra', 'tango', 'uniform', 'victor', 'whiskey', 'xray', 'yankee',
             'amber', 'birch', 'cedar', 'dune', 'ember', 'fern', 'grove', 'heath',
             'quartz', 'zebra', 'café', 'größe', 'naïve', 'smørrebrød', 'żółw', 'ünter']
    state = 12345

    def lcg():
        global state
        state = (state * 1103515245 + 12345) % 2147483648
        return state >> 16

    lines = []
    for _ in range(2250000):
        lines.append(' '.join(words[lcg() % len(words)] for _ in range(4 + lcg() % 7)))
    lines.append('')
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path + '.tmp', 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))
    os.replace(path + '.tmp', path)
