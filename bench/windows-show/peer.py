# The peer of bench.tl: a window object shows one of two buffer objects in
# turn; each switch files the old buffer (with its start and point) in the
# window's list of previous buffers, dropping an older entry for it, and
# counts the display.  Prints the same counts and, last, the seconds taken.
import time


class Buffer:
    def __init__(self, name):
        self.name = name
        self.point = 1
        self.display_count = 0


class Window:
    def __init__(self, buffer):
        self.buffer = buffer
        self.start = 1
        self.point = 1
        self.prev_buffers = []
        self.next_buffers = []
        self.dedicated = None


def record_window_buffer(w):
    old = w.buffer
    w.prev_buffers = [(old, w.start, w.point)] + [e for e in w.prev_buffers if e[0] is not old]
    w.next_buffers = [b for b in w.next_buffers if b is not old]


def set_window_buffer(w, b):
    if b is not w.buffer:
        if w.dedicated is True:
            raise RuntimeError("dedicated")
        w.dedicated = None
        record_window_buffer(w)
    w.buffer = b
    b.display_count += 1
    w.prev_buffers = [e for e in w.prev_buffers if e[0] is not b]
    w.next_buffers = [x for x in w.next_buffers if x is not b]
    w.point = b.point
    w.start = 1


scratch = Buffer("*scratch*")
a, b = Buffer("a"), Buffer("b")
w = Window(scratch)
start = time.perf_counter()
for i in range(500000):
    set_window_buffer(w, a if i % 2 == 0 else b)
elapsed = time.perf_counter() - start
print("a %d\nb %d\nprev %d\n%.3f" % (a.display_count, b.display_count, len(w.prev_buffers), elapsed))
