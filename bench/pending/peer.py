# The peer of pending.tl: 10^7 questions whether input waits, answered as
# the editor answers them, from what the input signal's handler queued
# (events put back for rereading, a quit, the ring of events), with no
# system call.  Prints the number of yes answers, then the seconds taken.
import collections
import os
import signal
import sys
import time

calls = int(sys.argv[1]) if len(sys.argv) > 1 else 10000000
ring = collections.deque()
unread = []
quit_flag = False


def on_input(signum, frame):
    # Input arrives by signal: read it here, once, into the ring.
    try:
        ring.extend(os.read(0, 4096))
    except OSError:
        pass


signal.signal(signal.SIGIO, on_input)


def input_pending_p():
    if unread:
        return True
    return quit_flag or len(ring) > 0


count = 0
start = time.perf_counter()
for _ in range(calls):
    if input_pending_p():
        count += 1
elapsed = time.perf_counter() - start
print(count)
print('%.6f' % elapsed)
