# pickle.dump of 10^6 pairs and 10^5 distinct 30-character strings.
import os
import pickle
import tempfile
import time

pairs = [(i, i + 1) for i in range(1000000)]
strings = ["%030d" % i for i in range(100000)]
fd, path = tempfile.mkstemp(suffix='.pickle')
start = time.time()
with os.fdopen(fd, 'wb') as f:
    pickle.dump([pairs, strings], f)
elapsed = time.time() - start
os.unlink(path)
print(len(pairs), len(strings))
print("%.6f" % elapsed)
