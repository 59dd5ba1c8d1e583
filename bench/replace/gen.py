#!/usr/bin/python3
"""Write the two texts of the replace benchmark: about 16 MB of 80-column
lines, B differing from A in one line of every hundred.  bench.tl makes
the same texts with the same generator."""
import sys

def texts():
    x = 12345
    def rnd():
        nonlocal x
        x = (x * 1103515245 + 12345) % 2147483648
        return x >> 8
    base = []
    for _ in range(4096):
        c = rnd() % 26
        base.append(chr(97 + c) if rnd() % 6 else ' ')
    base = ''.join(base)
    a, b = [], []
    for _ in range(204800):
        off = rnd() % 4000
        line = base[off:off + 79] + '\n'
        a.append(line)
        if rnd() % 100 == 0:
            off = rnd() % 4000
            b.append(base[off:off + 79] + '\n')
        else:
            b.append(line)
    return ''.join(a), ''.join(b)

if __name__ == '__main__':
    a, b = texts()
    open(sys.argv[1], 'w').write(a)
    open(sys.argv[2], 'w').write(b)
