# The same mode-line strings built by hand from the same text: point moved
# to the next line's start, the line number counted from the last position
# counted and the column counted back to the line's start, each time; the
# size, shown with three significant figures, and the modified flag never
# change, so they are worked out once.
import sys
import time

calls = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
nlines = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
start_line = int(sys.argv[3]) if len(sys.argv) > 3 else 90000

lengths = [5 + (i * 7919) % 66 for i in range(nlines)]
text = "\n".join(chr(ord("a") + i % 26) * n for i, n in enumerate(lengths))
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


# Point at the start of line START_LINE, counted that far.
pos = 0
for _ in range(start_line - 1):
    pos = text.index("\n", pos) + 1
line, counted = start_line, pos
total = 0
last = ""
t0 = time.perf_counter()
hr = human(len(text))
for _ in range(calls):
    nl = text.find("\n", pos)
    pos = len(text) if nl < 0 else nl + 1
    line += text.count("\n", counted, pos)
    counted = pos
    col = pos - text.rfind("\n", 0, pos) - 1
    # (-12 mode-name) is a symbol-headed conditional without branches,
    # which formats as "*invalid*".
    last = f"{name}  L{line}  {col}  {hr}  **invalid*"
    total += len(last)
elapsed = time.perf_counter() - t0
print(last)
print(total)
print("%.6f" % elapsed)
