#!/usr/bin/env python3
"""Write DIR/text.gz (gzip -n of about 100 MB of mixed text: words, numbers,
markup and some noise) and DIR/data.xml (a 50 MB document of 10^6 item
elements with attributes and text)."""
import gzip, random, sys

out_dir = sys.argv[1]
rng = random.Random(5147)
words = ['alpha', 'beta', 'gamma', 'delta', 'épsilon', 'zeta', 'ηta', 'theta', 'iota', 'kappa',
         'lambda', 'mu', 'nu', 'xi', 'omicron', 'pi', 'rho', 'sigma', 'tau', 'upsilon']

lines = []
size = 0
while size < 100_000_000:
    kind = rng.random()
    if kind < 0.7:
        line = ' '.join(rng.choice(words) for _ in range(rng.randint(3, 14)))
    elif kind < 0.9:
        line = '<td class="n%d">%d</td>' % (rng.randint(0, 99), rng.randint(0, 10**9))
    else:
        line = ''.join(chr(rng.randint(33, 126)) for _ in range(rng.randint(10, 80)))
    lines.append(line)
    size += len(line.encode()) + 1
with open(out_dir + '/text.gz', 'wb') as f:
    f.write(gzip.compress(('\n'.join(lines) + '\n').encode(), mtime=0))

with open(out_dir + '/data.xml', 'w', encoding='utf-8') as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<items>\n')
    for i in range(1_000_000):
        f.write('<item id="%d" kind="%s"><v>%s %d</v></item>\n'
                % (i, rng.choice(words), rng.choice(words), rng.randint(0, 10**6)))
    f.write('</items>\n')
