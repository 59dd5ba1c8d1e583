# 2 x 10^6 geometry strings parsed with one compiled regular expression into
# the same (name, value) pairs, over the 1,000 strings of the file named
# on the command line; prints the number of fields, then the seconds.
import re
import sys
import time

GEOMETRY = re.compile(r'=?(?:(\d+)|(?=[x+-]))(?:[xX](\d+))?(?:([+-])(\d+)(?:([+-])(\d+))?)?\Z')


def offset(key, sign, digits):
    n = int(digits)
    if sign == '-':
        return (key, '-', 0) if n == 0 else (key, -n)
    return (key, n)


def parse(s):
    m = GEOMETRY.match(s)
    if not m:
        return []
    w, h, xs, x, ys, y = m.groups()
    pairs = []
    if h is not None:
        pairs.append(('height', int(h)))
    if w is not None:
        pairs.append(('width', int(w)))
    if ys is not None:
        pairs.append(offset('top', ys, y))
    if xs is not None:
        pairs.append(offset('left', xs, x))
    return pairs


with open(sys.argv[1]) as f:
    strings = f.read().split('\n')[:1000]
start = time.perf_counter()
fields = 0
for _ in range(2000):
    for s in strings:
        fields += len(parse(s))
elapsed = time.perf_counter() - start
print(fields)
print('%.6f' % elapsed)
