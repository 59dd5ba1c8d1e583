#!/usr/bin/env python3
"""Write DIR/data.json: an array of N objects, each with a string, an
integer, a float, a nested array and a nested object (about 110 bytes
each, so 5 x 10^5 make some 55 MB)."""
import json, random, sys

out_dir, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(50)
words = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta', 'éta', 'θeta', 'iota', 'kappa']
items = []
for i in range(n):
    items.append({
        'name': rng.choice(words),
        'id': rng.randint(-10**12, 10**12),
        'score': round(rng.uniform(-1000, 1000), 3),
        'tags': [rng.randint(0, 999) for _ in range(rng.randint(1, 3))],
        'meta': {'ok': rng.random() < 0.5, 'note': None, 'depth': rng.randint(0, 9)},
    })
with open(out_dir + '/data.json', 'w', encoding='utf-8') as f:
    json.dump(items, f, ensure_ascii=False, separators=(',', ':'))
