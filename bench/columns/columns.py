# The peer: the same text in a file (a block of 10^5 lines written ten
# times), measured by wc -L (tabs to multiples of 8); only wc's run is timed.
import os
import subprocess
import tempfile
import time

state = 12345
def lcg(n):
    global state
    state = (state * 1103515245 + 12345) % 2147483648
    return state % n

chunks = ["abcdefghij", "\tklmno", "pqr\tstu", "vwxyzabc\t", "\t\t", "defghijklm",
          "no\tpq", "rstuvwxyz", "a\tb\tc", "defgh\t", "ijklmnopqr", "stuv",
          "\twxyz", "abcdefg\thi", "jklmnop", "qrs\t\ttu"]
parts = []
for _ in range(100000):
    for _ in range(14):
        parts.append(chunks[lcg(16)])
    parts.append("\n")
fd, path = tempfile.mkstemp()
with os.fdopen(fd, "w") as f:
    block = "".join(parts)
    for _ in range(10):
        f.write(block)
try:
    with open(path, "rb") as f:
        start = time.perf_counter()
        out = subprocess.run(["wc", "-L"], stdin=f, capture_output=True, check=True).stdout
        elapsed = time.perf_counter() - start
finally:
    os.unlink(path)
print(int(out))
print("%.6f" % elapsed)
