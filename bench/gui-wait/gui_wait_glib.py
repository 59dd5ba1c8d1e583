"""The peer of the gui-wait benchmark: read the lines of `seq 4500000' from
a child through a pipe on GLib's default main loop, with the X display
open as the editor has it, and count them in an interpreted handler that
does what the editor's Lisp filter does with each chunk: decode it to text
and step from newline to newline with a search.  Prints the count and the
seconds the reading took."""
import codecs
import os
import subprocess
import sys
import time

import gi

gi.require_version('Gtk', '3.0')
from gi.repository import GLib, Gtk  # noqa: E402

# The most the editor reads from a process at once (read-process-output-max).
READ_MAX = 65536

if not Gtk.init_check(sys.argv)[0]:
    sys.exit(1)
t0 = time.monotonic()
child = subprocess.Popen(['seq', '4500000'], stdout=subprocess.PIPE)
fd = child.stdout.fileno()
loop = GLib.MainLoop()
lines = 0
# Text split between two reads is carried over, as the editor's decoder does.
decoder = codecs.getincrementaldecoder('utf-8')()


def readable(fd, condition):
    global lines
    data = os.read(fd, READ_MAX)
    if not data:
        loop.quit()
        return GLib.SOURCE_REMOVE
    s = decoder.decode(data)
    i = 0
    while (i := s.find('\n', i)) != -1:
        lines += 1
        i += 1
    return GLib.SOURCE_CONTINUE


GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, fd, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      readable)
loop.run()
child.wait()
print(lines)
print('%.6f' % (time.monotonic() - t0))
