# 10^5 input("") calls on standard input: the total length of the lines.
total = 0
for _ in range(100000):
    total += len(input(''))
print(total)
