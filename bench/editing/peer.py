# The same insertions into python3 bytearrays, one slice assignment each,
# with the same generator for the places; self-timed like the Tolva side.
import time

small = bytearray()
big = bytearray(b'y' * (10 * 1024 * 1024))
seed = 1
start = time.perf_counter()
for _ in range(1000000):
    small[len(small):len(small)] = b'x'
for _ in range(100000):
    seed = (seed * 1103515245 + 12345) % 2147483648
    at = seed % (len(big) + 1)
    big[at:at] = b'z'
elapsed = time.perf_counter() - start
print(len(small), len(big))
print('%.6f' % elapsed)
