# The same sieve and string-building loop as loops.tl, in plain python.
def sieve(n):
    v = [True] * (n + 1)
    i = 2
    while i * i <= n:
        if v[i]:
            for j in range(i * i, n + 1, i):
                v[j] = False
        i += 1
    count = 0
    for i in range(2, n + 1):
        if v[i]:
            count += 1
    return count


def strings(steps):
    s = "abcdefghij"
    total = 0
    for i in range(steps):
        c = ord(s[i % 10])
        s = s[1:] + chr(ord('a') + (c - ord('a') + i) % 26)
        total += ord(s[0])
    return s, total


print(sieve(10000000))
s, total = strings(1000000)
print("%s %d" % (s, total))
