# The same work on a run-length list: a run per marked character, then a
# scan of the run boundaries.
import os
import sys
import time


def bench(n):
    runs = []
    for i in range(1, n, 2):
        runs.append((i, i + 1, 'p'))
    changes = 0
    for s, e, _ in runs:
        if s > 1:
            changes += 1
        if e <= n:
            changes += 1
    return changes


for n in (100000, 1000000, 10000000):
    start = time.time()
    print(bench(n))
    if os.environ.get('TOLVA_BENCH_TIMES'):
        print('%d: %.3f s' % (n, time.time() - start), file=sys.stderr)
