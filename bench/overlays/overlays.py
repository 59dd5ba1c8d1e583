# The peer: the same intervals and windows in an IntervalTree.
import time
from intervaltree import IntervalTree

state = 12345
def lcg(n):
    global state
    state = (state * 1103515245 + 12345) % 2147483648
    return state % n

start = time.perf_counter()
tree = IntervalTree()
for i in range(100000):
    b = 1 + lcg(999800)
    # Distinct data: the tree is a set, and overlays with equal bounds
    # are distinct overlays.
    tree.addi(b, b + 1 + lcg(200), i)
hits = 0
for _ in range(10000):
    b = 1 + lcg(999900)
    hits += len(tree.overlap(b, b + 100))
elapsed = time.perf_counter() - start
print(hits)
print("%.6f" % elapsed)
