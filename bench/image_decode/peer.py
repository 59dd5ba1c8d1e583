#!/usr/bin/python3
"""Time a decoding program as a whole, start-up and library loading
included, as the editor's loads include opening the image libraries.

  peer.py COMMAND...              prints COMMAND's output (the sizes it
                                  reports)
  peer.py --size FILE COMMAND...  throws COMMAND's output away and prints
                                  FILE's size in pixels, read from its
                                  PNG or JPEG header, untimed
  peer.py --runs N ...            runs COMMAND N times, printing the size
                                  once for each run, as the editor's side
                                  loads an image N times

then on the last line the seconds COMMAND took (all its runs)."""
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


args = sys.argv[1:]
runs = 1
if args[0] == '--runs':
    runs, args = int(args[1]), args[2:]
size_of = None
if args[0] == '--size':
    size_of, args = args[1], args[2:]
start = time.perf_counter()
with open('/dev/null', 'wb') as null:
    results = [subprocess.run(args, stdout=null if size_of else subprocess.PIPE, check=True)
               for _ in range(runs)]
elapsed = time.perf_counter() - start
for result in results:
    sys.stdout.write('%d %d\n' % size(size_of) if size_of else result.stdout.decode())
print('%.6f' % elapsed)
