# The peer of bench.tl: 22 windows as plain objects, 38 fields each.
# Each cycle copies every window's fields into a record (the markers as
# small objects) with the indices of its parent and previous sibling;
# restoring relinks the tree from the indices and writes the fields back.
# Prints the same lines and, last, the seconds taken.
import time

FIELDS = 38


class Marker:
    __slots__ = ('pos', 'insertion_type')

    def __init__(self, pos, insertion_type=False):
        self.pos = pos
        self.insertion_type = insertion_type


class Window:
    def __init__(self, parent=None, live=True):
        self.parent = parent
        self.prev = self.next = self.child = None
        self.live = live
        self.fields = list(range(FIELDS))
        self.start = Marker(1)
        self.point = Marker(1)
        self.old_point = Marker(1)
        self.index = 0


def add_children(parent, n, live):
    prev = None
    children = []
    for _ in range(n):
        c = Window(parent, live)
        c.prev = prev
        if prev is None:
            parent.child = c
        else:
            prev.next = c
        prev = c
        children.append(c)
    return children


root = Window(live=False)
mini = Window()
root.next = mini
mini.prev = root
columns = add_children(root, 4, False)
for col in columns:
    add_children(col, 4, True)


def save(w, records, i):
    while w is not None:
        w.index = i
        r = list(w.fields)
        r[0] = w
        if w.live:
            r[2] = Marker(w.start.pos)
            r[3] = Marker(w.point.pos, w.point.insertion_type)
            r[4] = Marker(w.old_point.pos, w.old_point.insertion_type)
        r[20] = w.parent.index if w.parent is not None else None
        r[21] = w.prev.index if w.prev is not None else None
        records.append(r)
        i += 1
        if w.child is not None:
            i = save(w.child, records, i)
        w = w.next
    return i


def restore(records):
    for r in records:
        w = r[0]
        w.next = None
        w.parent = records[r[20]][0] if r[20] is not None else None
        if r[21] is not None:
            w.prev = records[r[21]][0]
            w.prev.next = w
        else:
            w.prev = None
            if w.parent is not None:
                w.parent.child = w
        w.fields[5:20] = r[5:20]
        w.fields[22:38] = r[22:38]
        if w.live:
            w.start.pos = r[2].pos
            w.point.pos = r[3].pos
            w.old_point.pos = r[4].pos


def live_windows(w, out):
    while w is not None:
        if w.child is not None:
            live_windows(w.child, out)
        elif w.live and w is not mini:
            out.append(w)
        w = w.next
    return out


start = time.perf_counter()
for _ in range(30000):
    records = []
    save(root, records, 0)
    restore(records)
elapsed = time.perf_counter() - start
again = []
save(root, again, 0)
same = all(a[20] == b[20] and a[21] == b[21] and a[0] is b[0] for a, b in zip(records, again))
print('live %d' % len(live_windows(root, [])))
print('same %s' % ('t' if same and len(records) == 22 else 'nil'))
print('%.3f' % elapsed)
