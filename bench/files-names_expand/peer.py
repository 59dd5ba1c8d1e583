import posixpath, time
d = "/usr/local/share/tolva/"
names = ["a/b/c.d", "./x/./y", "../../p/q", "/abs/canonical/name",
         "rel/../other/./file", "//x//y///z", "/a/b/../../c", "~/x"]
total = 0
start = time.perf_counter()
for i in range(1000000):
    r = posixpath.normpath(posixpath.join(d, names[i % 8]))
    if i % 8 < 7:
        total += len(r)
elapsed = time.perf_counter() - start
print(total)
print(elapsed)
