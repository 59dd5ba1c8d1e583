# The same mode-line strings built by hand: the line number kept from the
# last position, the size shown with three significant figures.
import sys
import time

calls = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
nlines = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
start_line = int(sys.argv[3]) if len(sys.argv) > 3 else 90000

lengths = [5 + (i * 7919) % 66 for i in range(nlines)]
size = sum(lengths) + nlines - 1
name, mode = "modeline", "Fundamental-Text"
LETTERS = ["", "k", "M", "G", "T", "P", "E", "Z", "Y", "R", "Q"]


def human(q):
    e, r = 0, 0
    while q >= 1000:
        r, q, e = q % 1000, q // 1000, e + 1
    dec = None
    if e > 0:
        if q <= 9:
            dec = r // 100
            if r % 100 >= 50:
                if dec < 9:
                    dec += 1
                else:
                    q += 1
                    dec = None if q == 10 else 0
        elif r >= 500:
            if q < 999:
                q += 1
            else:
                q, e, dec = 1, e + 1, 0
    return (str(q) if dec is None else "%d.%d" % (q, dec)) + LETTERS[e]


line, col = start_line, 0
total = 0
last = ""
t0 = time.perf_counter()
hr = human(size)
for _ in range(calls):
    if line < nlines:
        line += 1
        col = 0
    else:
        col = lengths[-1]
    # (-12 mode-name) is a symbol-headed conditional without branches,
    # which formats as "*invalid*".
    last = f"{name}  L{line}  {col}  {hr}  **invalid*"
    total += len(last)
elapsed = time.perf_counter() - t0
print(last)
print(total)
print("%.6f" % elapsed)
