#!/bin/bash
# The same 10^5 texts read with os.pread from their positions to the
# next 0x1F byte: prints the characters fetched, then the seconds it took.
set -e
top=$1
d=$(mktemp -d /tmp/docfetch-XXXXXX)
trap 'rm -rf "$d"' EXIT
/usr/bin/python3 "$(dirname "$0")/gen.py" "$top" "$d"
/usr/bin/python3 - "$d/DOC" <<'PY'
import os, sys, time
data = open(sys.argv[1], 'rb').read()
positions, i = [], 0
while True:
    i = data.find(b'\037F', i)
    if i < 0:
        break
    positions.append(data.index(b'\n', i) + 1)
    i += 1
fd = os.open(sys.argv[1], os.O_RDONLY)
chars, k = 0, 0
start = time.time()
for _ in range(100000):
    pos = positions[k]
    k = (k + 1) % len(positions)
    text = b''
    while True:
        chunk = os.pread(fd, 8192, pos + len(text))
        j = chunk.find(b'\037')
        if j >= 0 or not chunk:
            text += chunk[:j] if j >= 0 else chunk
            break
        text += chunk
    text = text.replace(b'\001\001', b'\000\001').replace(b'\0010', b'\000\000') \
               .replace(b'\001_', b'\000\037').replace(b'\000', b'')
    chars += len(text.decode('utf-8'))
elapsed = time.time() - start
print(chars)
print('%.6f' % elapsed)
PY
