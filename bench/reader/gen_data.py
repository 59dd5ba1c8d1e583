#!/usr/bin/env python3
"""Write the reader benchmark's data: the same document as Lisp text
(data.tl) and as JSON (data.json), about 50 MB each.

The document is one list of records; a record nests lists of strings,
symbols (JSON strings), integers and floats a few levels deep.

Usage: gen_data.py OUTDIR [MEGABYTES]
"""
import json
import os
import random
import sys

WORDS = ['alpha', 'beta', 'gamma', 'delta', 'buffer', 'window', 'point', 'mark',
         'region', 'face', 'font', 'char', 'line', 'column', 'syntax', 'keymap',
         'hook', 'mode', 'minor', 'major', 'file', 'name', 'list', 'vector']
CHARS = 'abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:-_'


class Sym(str):
    pass


def make_string(rng):
    n = rng.randint(0, 40)
    s = ''.join(rng.choices(CHARS, k=n))
    r = rng.random()
    if r < 0.05:
        s += '"quoted" and \\ backslash'
    elif r < 0.08:
        s += '\nsecond line'
    elif r < 0.11:
        s += ' caf\u00e9 \u20ac'
    return s


def make_atom(rng):
    r = rng.random()
    if r < 0.30:
        return make_string(rng)
    if r < 0.55:
        return Sym('-'.join(rng.choice(WORDS) for _ in range(rng.randint(1, 3))))
    if r < 0.80:
        return rng.choice([rng.randint(-1000, 1000), rng.randint(-10**15, 10**15)])
    return rng.choice([rng.uniform(-1000, 1000), rng.random(),
                       rng.uniform(-1e20, 1e20), round(rng.uniform(0, 100), 2)])


def make_value(rng, depth):
    if depth == 0 or rng.random() < 0.55:
        return make_atom(rng)
    return [make_value(rng, depth - 1) for _ in range(rng.randint(0, 6))]


def lisp_text(v, out):
    if isinstance(v, list):
        out.append('(')
        for i, x in enumerate(v):
            if i:
                out.append(' ')
            lisp_text(x, out)
        out.append(')')
    elif isinstance(v, Sym):
        out.append(v)
    elif isinstance(v, str):
        out.append('"' + v.replace('\\', '\\\\').replace('"', '\\"') + '"')
    elif isinstance(v, float):
        out.append(repr(v))
    else:
        out.append(str(v))


def main():
    outdir = sys.argv[1]
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(20240601)
    records = []
    lines = []
    size = 0
    target = megabytes * 1000 * 1000
    while size < target:
        rec = [Sym('record'), len(records)] + [make_value(rng, 5) for _ in range(rng.randint(2, 8))]
        records.append(rec)
        text = []
        lisp_text(rec, text)
        line = ''.join(text)
        lines.append(line)
        size += len(line.encode()) + 1
    with open(os.path.join(outdir, 'data.tl'), 'w', encoding='utf-8') as f:
        f.write('(' + '\n'.join(lines) + ')\n')
    with open(os.path.join(outdir, 'data.json'), 'w', encoding='utf-8') as f:
        json.dump(records, f, ensure_ascii=False)


if __name__ == '__main__':
    main()
