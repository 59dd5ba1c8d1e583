# The same 3 x 10^6 formats as format.tl.
last = None
i = 0
while i < 3000000:
    last = "%d %s %.2f" % (i, "x", 1.5)
    i += 1
print(last)
