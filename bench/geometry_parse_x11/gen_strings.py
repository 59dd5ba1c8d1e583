# Write 1,000 seeded geometry strings, one a line, to the file named on
# the command line: [=][W][xH][+-X[+-Y]] with up to 9 digits a part and a
# few one-character edits, kept where the parsers agree by design (no
# space, no digit run over 9 digits, no sign after a sign, x or X).
import random
import sys

rng = random.Random(85)


def digits():
    return ''.join(rng.choice('0123456789') for _ in range(rng.randint(1, 9)))


def candidate():
    s = ''
    if rng.random() < 0.5:
        s += '='
    if rng.random() < 0.7:
        s += digits()
    if rng.random() < 0.7:
        s += rng.choice('xX') + digits()
    if rng.random() < 0.6:
        s += rng.choice('+-') + digits()
        if rng.random() < 0.7:
            s += rng.choice('+-') + digits()
    for _ in range(rng.randint(0, 2)):
        i = rng.randint(0, len(s))
        if rng.random() < 0.5 or not s:
            s = s[:i] + rng.choice('xX+-=y0') + s[i:]
        else:
            i = min(i, len(s) - 1)
            s = s[:i] + s[i + 1:]
    return s


def comparable(s):
    run = 0
    for i, c in enumerate(s):
        run = run + 1 if c.isdigit() else 0
        if run > 9:
            return False
        if c in '+-' and i > 0 and s[i - 1] in '+-xX':
            return False
    return True


strings = []
while len(strings) < 1000:
    s = candidate()
    if comparable(s):
        strings.append(s)
with open(sys.argv[1], 'w') as f:
    f.write(''.join(s + '\n' for s in strings))
