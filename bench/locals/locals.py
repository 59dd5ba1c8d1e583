# 10^7 increments of a per-buffer value, switching between two buffers every 100.
# Prints the two values, then the seconds that the loop took.
import time

buffers = {"bench-a": {}, "bench-b": {}}
default = 0
start = time.perf_counter()
for i in range(100000):
    cur = buffers["bench-a" if i % 2 == 0 else "bench-b"]
    for j in range(100):
        cur["bench-local"] = cur.get("bench-local", default) + 1
elapsed = time.perf_counter() - start
print(buffers["bench-a"]["bench-local"], buffers["bench-b"]["bench-local"])
print('%.6f' % elapsed)
