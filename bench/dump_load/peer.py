"""pickle.load of a list of 10^6 pairs and one of 10^5 distinct 30-character
strings, written once to a file; prints their counts, then the seconds the
load took."""
import os
import pickle
import tempfile
import time

path = os.path.join(tempfile.gettempdir(), 'tolva-bench-load-peer.pickle')
if not os.path.exists(path):
    data = ([(i, i + 1) for i in range(1000000)], ['%030d' % i for i in range(100000)])
    tmp = path + '.%d' % os.getpid()
    with open(tmp, 'wb') as f:
        pickle.dump(data, f, protocol=pickle.HIGHEST_PROTOCOL)
    os.replace(tmp, path)
start = time.perf_counter()
with open(path, 'rb') as f:
    pairs, strings = pickle.load(f)
elapsed = time.perf_counter() - start
print(len(pairs), len(strings))
print('%.6f' % elapsed)
