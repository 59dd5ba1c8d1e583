# The peer of bench.tl: the same bindings in a trie of dictionaries; the
# first question builds a reverse index (command -> keys) by walking the
# trie, and each answer is checked against the trie once, as a shadowing
# check would.  Prints the same sum and, last, the seconds the questions
# took.
import time

x = 20261215


def nxt():
    global x
    x = (x * 48271) % 2147483647
    return x


n = 100000
trie = {}
commands = []
for i in range(n):
    cmd = "c%d" % i
    commands.append(cmd)
    trie.setdefault(100 + i // 1000, {})[100 + i % 1000] = cmd

for i in range(n - 1, 0, -1):
    j = nxt() % (i + 1)
    commands[i], commands[j] = commands[j], commands[i]

start = time.monotonic()
index = None
total = 0
for cmd in commands:
    if index is None:
        index = {}
        for e0, sub in trie.items():
            for e1, bound in sub.items():
                index.setdefault(bound, []).append((e0, e1))
    answer = None
    for key in index.get(cmd, ()):
        node = trie.get(key[0])
        if isinstance(node, dict) and node.get(key[1]) == cmd:
            answer = key
            break
    total += 1000 * answer[0] + answer[1]
elapsed = time.monotonic() - start
print("sum %d" % total)
print("%.3f" % elapsed)
