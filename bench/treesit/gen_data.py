#!/usr/bin/python3
"""Write the tree-sitter benchmark's input to OUTDIR: data.json, a JSON
array of about 1 MB (ASCII only, so byte and character offsets agree),
and edits.txt, 1,000 byte offsets, one a line, each inside the content of
a string of the text as the edits before it left it: inserting one "x"
at each in turn is the edit sequence both sides replay.

Usage: gen_data.py OUTDIR
"""
import os
import random
import re
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(54)
words = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta', 'theta', 'kappa']
items = []
size = 0
while size < 1_000_000:
    item = ('{"id": %d, "name": "%s %s", "tags": ["%s", "%s"], "value": %d.%02d, "ok": %s}'
            % (len(items), rng.choice(words), rng.choice(words), rng.choice(words),
               rng.choice(words), rng.randrange(1000), rng.randrange(100),
               rng.choice(['true', 'false', 'null'])))
    items.append(item)
    size += len(item) + 3
text = '[\n ' + ',\n '.join(items) + '\n]\n'
with open(os.path.join(out, 'data.json'), 'w') as f:
    f.write(text)

# String contents as [start, end) spans; an insertion inside one grows it
# and moves every later one.
spans = [[m.start(1), m.end(1)] for m in re.finditer(r'"([a-z ]+)"', text)]
edits = []
for _ in range(1000):
    k = rng.randrange(len(spans))
    start, end = spans[k]
    pos = rng.randrange(start + 1, end)
    edits.append(pos)
    spans[k][1] += 1
    for s in spans[k + 1:]:
        s[0] += 1
        s[1] += 1
with open(os.path.join(out, 'edits.txt'), 'w') as f:
    f.write(''.join('%d\n' % e for e in edits))
