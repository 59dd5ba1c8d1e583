#!/usr/bin/python3
"""The peer of image_pbm.tl: netpbm's ppmtoppm reading the file and writing
what it decoded into a fresh file in memory (tmpfs where there is one).

The editor keeps the pixels it loads, so the peer keeps its output too:
written to /dev/null it would be thrown away by the kernel without being
stored anywhere.  The program's start (timed on a one-pixel image) is
left out, as the editor's start-up is.  Prints the size in pixels, then
on the last line the seconds."""
import os
import subprocess
import sys
import tempfile
import time

name = sys.argv[1]
with open(name, 'rb') as f:
    f.readline()
    width, height = f.readline().split()
memory = '/dev/shm' if os.path.isdir('/dev/shm') else tempfile.gettempdir()


def timed_run(source_name):
    """Seconds ppmtoppm takes from SOURCE_NAME into a fresh file."""
    fd, out_name = tempfile.mkstemp(dir=memory, prefix='image-pbm-')
    try:
        with open(source_name, 'rb') as source:
            start = time.perf_counter()
            subprocess.run(['ppmtoppm'], stdin=source, stdout=fd, check=True)
            return time.perf_counter() - start
    finally:
        os.close(fd)
        os.unlink(out_name)


fd, tiny = tempfile.mkstemp(dir=memory, prefix='image-pbm-tiny-')
try:
    os.write(fd, b'P6\n1 1\n255\n\0\0\0')
    os.close(fd)
    start_up = timed_run(tiny)
finally:
    os.unlink(tiny)
elapsed = timed_run(name)
print(int(width), int(height))
print('%.6f' % max(elapsed - start_up, 0.0))
