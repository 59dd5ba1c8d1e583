# The same 10^6 formats as format.tl: "%d %s %.2f" over 0..999, 1000 times.
numbers = range(1000)
last = None
for _round in numbers:
    for i in numbers:
        last = "%d %s %.2f" % (i, "x", 1.5)
print(last)
