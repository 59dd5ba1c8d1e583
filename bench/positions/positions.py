# The peer of bench_positions: the same text and the same random positions,
# answered from a table of byte offsets built in one pass; self-timed.
import itertools
import sys
import time

MASK = (1 << 64) - 1
state = 88172645463325252


def next_random():
    global state
    state ^= (state << 13) & MASK
    state ^= state >> 7
    state ^= (state << 17) & MASK
    return state


calls = int(sys.argv[1])
size = int(sys.argv[2])
lengths = []
nbytes = 0
while nbytes < size:
    r = next_random()
    k = r % 4
    n = 1 if k == 0 else 2 if k == 1 else 3 if k == 2 else 4
    lengths.append(n)
    nbytes += n
z = len(lengths) + 1
picks = [next_random() % z for _ in range(calls)]
# The clock covers what answers the conversions: a table of byte offsets
# built in one pass (the byte position of character position c is
# starts[c - 1]) and the lookups, both by built-ins over the whole input.
start = time.perf_counter()
starts = list(itertools.accumulate(lengths, initial=1))
total = sum(map(starts.__getitem__, picks))
elapsed = time.perf_counter() - start
print(total)
print('%.6f' % elapsed)
