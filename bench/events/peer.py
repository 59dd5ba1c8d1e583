# The peer of bench_events.cpp: the same records as tuples in a deque,
# the control rule as a function and the function-key names in a dict.
# Prints the same sum and count, then the seconds that took.
import sys
import time
from collections import deque

keys = int(sys.argv[1]) if len(sys.argv) > 1 else 10000000
fkeys = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
BATCH = 1000
CTRL, SHIFT, META = 0x4000000, 0x2000000, 0x8000000
QUIT_CHAR = 7


def ctrl_char(c):
    if c >= 0x80:
        return c | CTRL
    if 0x40 <= c <= 0x5f:
        return (c & 0x1f) | (SHIFT if 65 <= c <= 90 else 0)
    if 97 <= c <= 122:
        return c & 0x1f
    if c >= 32:
        return c | CTRL
    return c


def keystroke(code, mods):
    c = code
    if mods & CTRL:
        if 65 <= c <= 90:        # a chord lowers an unshifted capital
            c += 32
        c = ctrl_char(c)
    return c


names = dict(zip(range(0xff50, 0xff59),
                 ["home", "left", "up", "right", "down", "prior", "next", "end", "begin"]))
symbols_made = {}

ring = deque()
total = 0
symbols = 0
start = time.perf_counter()
for done in range(0, keys, BATCH):
    for i in range(done, min(done + BATCH, keys)):
        mods = CTRL if i % 8 == 0 else 0
        code = 32 + i % 95
        if mods and ctrl_char(code) == QUIT_CHAR:
            continue
        ring.append((1, code, mods))
    while ring:
        kind, code, mods = ring.popleft()
        total += keystroke(code, mods)
for done in range(0, fkeys, BATCH):
    for i in range(done, min(done + BATCH, fkeys)):
        ring.append((3, 0xff50 + i % 9, META))
    while ring:
        kind, code, mods = ring.popleft()
        key = (code, mods)
        sym = symbols_made.get(key)
        if sym is None:
            sym = symbols_made[key] = "M-" + names[code]
        symbols += 1
elapsed = time.perf_counter() - start
print("sum %d\nsymbols %d" % (total, symbols))
print("%.6f" % elapsed)
