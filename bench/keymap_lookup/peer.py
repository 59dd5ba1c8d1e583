# The peer of bench.tl: the same keys in a trie of dictionaries, where a
# dictionary answers "keymap", and a walk that meets anything else before
# the last event answers its position plus one.  Prints the same counts
# and, last, the seconds the lookups took.
import time

x = 20261215


def nxt():
    global x
    x = (x * 48271) % 2147483647
    return x


def event():
    e = nxt() % 32
    return ord('a') + e if e < 26 else (1 << 27) + ord('a') + (e - 26)


trie = {}
keys = []
seen = set()
while len(keys) < 10000:
    key = (event(), event(), event())
    if key in seen:
        continue
    seen.add(key)
    node = trie
    for ev in key[:-1]:
        node = node.setdefault(ev, {})
    node[key[-1]] = 'cmd'
    keys.append(key)

queries = []
for _ in range(1000000):
    n = 1 + nxt() % 4
    if nxt() % 2 == 0:
        base = keys[nxt() % 10000]
        query = tuple(base[j] if j < 3 else event() for j in range(n))
    else:
        query = tuple(event() for _ in range(n))
    queries.append(query)

commands = keymaps = numbers = nils = 0
start = time.monotonic()
for query in queries:
    node = trie
    last = len(query) - 1
    for i, ev in enumerate(query):
        found = node.get(ev)
        if i == last:
            break
        if not isinstance(found, dict):
            found = i + 1
            break
        node = found
    if found is None:
        nils += 1
    elif isinstance(found, int):
        numbers += 1
    elif isinstance(found, dict):
        keymaps += 1
    else:
        commands += 1
elapsed = time.monotonic() - start
print("command %d\nkeymap %d\nnumber %d\nnil %d" % (commands, keymaps, numbers, nils))
print("%.3f" % elapsed)
