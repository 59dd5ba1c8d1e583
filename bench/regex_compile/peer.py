# The same 10^5 patterns in Python's syntax, compiled with re.compile
# (all distinct, so its cache never hits); prints the count, then seconds.
import re
import time

n = 100000
patterns = ["(foo%d|bar[a-z0-9_]{2,5})baz%d[a-zA-Z_-]*qux(?:x|y%d)+end" % (i, i % 97, i % 1013)
            for i in range(n)]
start = time.perf_counter()
for p in patterns:
    re.compile(p)
elapsed = time.perf_counter() - start
print(n)
print("%.6f" % elapsed)
