# 5 x 10^6 increments of a per-buffer value, switching between two buffers every 100.
buffers = {"bench-a": {}, "bench-b": {}}
default = 0
for i in range(50000):
    cur = buffers["bench-a" if i % 2 == 0 else "bench-b"]
    for j in range(100):
        cur["bench-local"] = cur.get("bench-local", default) + 1
print(buffers["bench-a"]["bench-local"], buffers["bench-b"]["bench-local"])
