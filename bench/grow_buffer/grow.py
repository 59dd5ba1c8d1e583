# The same work on a python3 bytearray: see grow.tl.  Arguments: the size
# in MiB (default 200), and "timed" to print each part's time on standard
# error.
import sys
import time

mb = int(sys.argv[1]) if len(sys.argv) > 1 else 200
timed = len(sys.argv) > 2 and sys.argv[2] == 'timed'


def part(name, fn):
    start = time.perf_counter()
    b = fn()
    if timed:
        print('%s: %.3f s' % (name, time.perf_counter() - start), file=sys.stderr)
    print('%s %d %c%c' % (name, len(b), b[len(b) // 2], b[-1]))


def append(chunk):
    b = bytearray()
    s = b'x' * chunk
    for _ in range(mb * 1024 * 1024 // chunk):
        b[len(b):len(b)] = s
    return b


def middle():
    b = bytearray(b'y' * (mb // 2 * 1024 * 1024))
    s = b'z' * (2 * 1024 * 1024)
    for _ in range(10):
        at = len(b) // 2
        b[at:at] = s
    return b


def insert_char():
    b = bytearray()
    b[0:0] = b'a' * (mb * 1000000)
    return b


part('append-1MiB', lambda: append(1024 * 1024))
part('append-4KiB', lambda: append(4096))
part('middle-2MiB', middle)
part('insert-char', insert_char)
