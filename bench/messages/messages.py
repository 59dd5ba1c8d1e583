# The message log kept by Python: each message goes to standard error and
# to a log of at most 1,000 lines, where a repeated line is folded into
# the line before it with a " [N times]" count.
import collections
import re
import sys

LOG_MAX = 1000
REPEAT = re.compile(r' \[(\d+) times\]$')
log = collections.deque(maxlen=LOG_MAX)


def message(text):
    sys.stderr.write(text + '\n')
    if log:
        prev = log[-1]
        m = REPEAT.search(prev)
        base = prev[:m.start()] if m else prev
        if base == text:
            count = int(m.group(1)) + 1 if m else 2
            log[-1] = '%s [%d times]' % (text, count)
            return
        if prev.endswith('...') and text.startswith(prev):
            log[-1] = text
            return
    log.append(text)


for k in range(20000):
    message('line %d' % k)
    for _ in range(10):
        message('step %d' % k)

print(len(log))
print(log[-1])
