#!/usr/bin/python3
"""Write the bidi benchmark's text: DIR/text.txt, about MB megabytes of
seeded lines of 5-15 words (Hebrew 35 %, Arabic 15 %, Latin 30 %, numbers
10 %, parenthesised words 10 %) with spaces, commas, periods and hyphens."""
import os
import random
import sys


def word(rng, letters):
    return ''.join(rng.choice(letters) for _ in range(rng.randint(2, 8)))


def main():
    out_dir, mb = sys.argv[1], float(sys.argv[2])
    rng = random.Random(94)
    hebrew = [chr(c) for c in range(0x5D0, 0x5EB)]
    arabic = [chr(c) for c in range(0x627, 0x64B)]
    latin = [chr(c) for c in range(ord('a'), ord('z') + 1)]
    kinds = ([hebrew] * 35 + [arabic] * 15 + [latin] * 30 + ['number'] * 10
             + ['paren'] * 10)
    lines, size = [], 0
    while size < mb * 1e6:
        words = []
        for _ in range(rng.randint(5, 15)):
            kind = rng.choice(kinds)
            if kind == 'number':
                w = str(rng.randint(0, 99999))
            elif kind == 'paren':
                w = '(' + word(rng, rng.choice([hebrew, arabic, latin])) + ')'
            else:
                w = word(rng, kind)
            words.append(w + rng.choice(['', '', '', ',', '.', '-']))
        line = ' '.join(words)
        lines.append(line)
        size += len(line.encode()) + 1
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, 'text.txt')
    text = '\n'.join(lines) + '\n'
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
