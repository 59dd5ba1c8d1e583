#!/usr/bin/python3
"""Time a command-line decoder: peer.py FILE COMMAND...  runs COMMAND with
its output thrown away, then prints FILE's size in pixels (read from its
header, untimed) and on the last line the seconds COMMAND took."""
import struct
import subprocess
import sys
import time


def size(path):
    with open(path, 'rb') as f:
        data = f.read(1 << 16)
    if data.startswith(b'\x89PNG'):
        return struct.unpack('>II', data[16:24])
    # JPEG: the first start-of-frame marker holds height and width.
    i = 2
    while i + 9 < len(data):
        marker, length = data[i + 1], struct.unpack('>H', data[i + 2:i + 4])[0]
        if 0xc0 <= marker <= 0xcf and marker not in (0xc4, 0xc8, 0xcc):
            height, width = struct.unpack('>HH', data[i + 5:i + 9])
            return width, height
        i += 2 + length
    raise SystemExit('%s: no size found' % path)


path, command = sys.argv[1], sys.argv[2:]
start = time.perf_counter()
with open('/dev/null', 'wb') as null:
    subprocess.run(command, stdout=null, check=True)
elapsed = time.perf_counter() - start
print('%d %d' % size(path))
print('%.6f' % elapsed)
