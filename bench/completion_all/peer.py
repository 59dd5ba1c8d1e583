# The prefix matches of every prefix over the word list, self-timed from
# the first match: the number of matches, then the seconds taken.
import sys
import time

with open(sys.argv[1]) as f:
    head, body = f.read().split('\n\n')
prefixes = head.split('\n')
words = body.split('\n')[:-1]

start = time.perf_counter()
matches = 0
for p in prefixes:
    matches += len([w for w in words if w.startswith(p)])
elapsed = time.perf_counter() - start
print(matches)
print('%.6f' % elapsed)
