# One byte appended at a time to a bytearray, 10^6 times: prints the size,
# then the seconds the appends took.
import time
b = bytearray()
start = time.time()
for i in range(1000000):
    b.append(97)
elapsed = time.time() - start
print(len(b))
print("%.6f" % elapsed)
