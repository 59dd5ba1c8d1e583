#!/usr/bin/env python3
"""Print, for every code point whose data is not the default (category Cn,
case mappings to itself), its general category and full case mappings as
python3's unicodedata and str methods give them:

  CP CATEGORY UPPER LOWER TITLE

with each mapping written as hex code points joined by '-'.  Then a line
"AGE" followed by the code points python's database does not know yet
(assigned in a later Unicode version than python's), taken from
DerivedAge.txt, which the test skips."""
import sys
import unicodedata


def hexes(s):
    return '-'.join('%X' % ord(ch) for ch in s)


def main():
    ucd = sys.argv[1]
    for cp in range(0x110000):
        c = chr(cp)
        cat = unicodedata.category(c)
        up, lo, ti = c.upper(), c.lower(), c.title()
        if cat != 'Cn' or up != c or lo != c or ti != c:
            print('%X %s %s %s %s' % (cp, cat, hexes(up), hexes(lo), hexes(ti)))
    major, minor = (int(x) for x in unicodedata.unidata_version.split('.')[:2])
    newer = []
    with open(ucd + '/DerivedAge.txt', encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            rng, age = (x.strip() for x in line.split(';'))
            amaj, amin = (int(x) for x in age.split('.'))
            if (amaj, amin) > (major, minor):
                lo, _, hi = rng.partition('..')
                newer.append('%s-%s' % (lo, hi or lo))
    print('AGE ' + ' '.join(newer))


main()
