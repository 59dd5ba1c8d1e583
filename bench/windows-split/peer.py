# The peer of bench.tl: a window tree of plain objects.  Each cycle
# proposes the old window's height, checks it, makes a parent in the old
# window's place, links a new window below, applies the sizes; then
# proposes the height back, unlinks the new window, checks the root,
# applies and dissolves the parent.  Prints the same lines and, last,
# the seconds taken.
import time


class Window:
    count = 0

    def __init__(self):
        Window.count += 1
        self.number = Window.count
        self.parent = self.next = self.prev = self.child = None
        self.top = self.height = 0
        self.new_pixel = 0
        self.live = True


def check(w):
    if w.child is None:
        return w.new_pixel >= 1
    rest = w.new_pixel
    c = w.child
    while c is not None:
        if not check(c):
            return False
        rest -= c.new_pixel
        if rest < 0:
            return False
        c = c.next
    return rest == 0


def apply(w):
    w.height = w.new_pixel
    edge = w.top
    c = w.child
    while c is not None:
        c.top = edge
        apply(c)
        edge += c.new_pixel
        c = c.next


def replace(old, new):
    new.parent, new.next, new.prev = old.parent, old.next, old.prev
    new.top, new.height = old.top, old.height


root = Window()
root.height = root.new_pixel = 24
frame = {"root": root}


def split(old, size):
    if not check(old) or old.new_pixel + size != old.height:
        raise RuntimeError("fit")
    p = Window()
    replace(old, p)
    if frame["root"] is old:
        frame["root"] = p
    old.parent, old.next, old.prev = p, None, None
    p.child = old
    p.new_pixel = old.height
    n = Window()
    n.parent = p
    n.prev, old.next = old, n
    n.new_pixel = size
    apply(p)
    return n


def delete(w):
    p = w.parent
    sibling = w.prev
    sibling.next = w.next
    r = frame["root"]
    if not check(r) or r.new_pixel != r.height:
        raise RuntimeError("deletion")
    apply(p)
    w.live = False
    w.next = None
    if sibling.prev is None and sibling.next is None:
        replace(p, sibling)
        if frame["root"] is p:
            frame["root"] = sibling
        p.child = None


w = root
h = w.height
n = None
start = time.perf_counter()
for i in range(150000):
    w.new_pixel = h - 8
    n = split(w, 8)
    w.new_pixel = h
    delete(n)
elapsed = time.perf_counter() - start
print("height %d\nlive %s\nlast #<window\n%.3f" % (w.height, "nil" if not n.live else "t", elapsed))
