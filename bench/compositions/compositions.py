# The peer: the same composition ranges found with bisect at every
# position in two passes, their component sets registered in a dict; only
# the scan is timed.
import bisect
import time

state = 12345
def lcg(n):
    global state
    state = (state * 1103515245 + 12345) % 2147483648
    return state % n

sets = []
for k in range(50):
    base = ord('a') + k // 2 if k % 2 == 0 else 0x4e00 + k
    sets.append(tuple(base + i for i in range(1 + k % 3)))

def width(c):
    return 2 if c >= 0x4e00 else 1

starts, ends, keys = [], [], []
for i in range(100000):
    start = 1 + i * 10 + lcg(5)
    length = 2 + lcg(4)
    k = lcg(50)
    starts.append(start)
    ends.append(start + length)
    keys.append(sets[k])

begin = time.perf_counter()
registry = {}
count = total = 0
for _ in range(2):
    for p in range(1, 1000001):
        j = bisect.bisect_right(starts, p) - 1
        if j >= 0 and p < ends[j]:
            key = keys[j]
            entry = registry.get(key)
            if entry is None:
                entry = registry[key] = (len(registry), max(width(c) for c in key))
            count += 1
            total += entry[1]
elapsed = time.perf_counter() - begin
print(count)
print(total)
print("%.6f" % elapsed)
