#!/usr/bin/python3
"""Write the colour file that the colors benchmark reads: the colour lines
of rgb.txt repeated to 100,000 lines, each name followed by its line number
so that the names differ."""
import sys

LINES = 100000
source = [line.rstrip('\n') for line in open('/usr/share/X11/rgb.txt', encoding='latin-1')
          if line.split()[:3] and all(p.isdigit() for p in line.split()[:3])]
with open(sys.argv[1], 'w', encoding='latin-1') as out:
    for i in range(LINES):
        out.write('%s %d\n' % (source[i % len(source)], i))
