# The peer of bench_positions: the same text and the same random positions,
# answered from a table of byte offsets built in one pass.
import itertools
import sys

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
# Byte position of character position c is starts[c - 1].
starts = [1] + list(itertools.accumulate(lengths, initial=1))[1:]
z = len(lengths) + 1
total = 0
for _ in range(calls):
    total += starts[next_random() % z]
print(total)
