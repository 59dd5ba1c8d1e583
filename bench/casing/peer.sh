#!/bin/bash
# The same 100 MB text through tr a-z A-Z, five times over as the Tolva
# side cases its buffer five times: prints the SHA-256 of the result,
# then the seconds that tr took (output to /dev/null).
set -e
f=$(mktemp /tmp/casing-XXXXXX)
trap 'rm -f "$f"' EXIT
/usr/bin/python3 - "$f" <<'PY'
import sys
line = "the quick brown fox jumps over the lazy dog, 0123456789 THE END\n"
block = line * (1000000 // len(line))
target = 100000000
out = []
size = 0
while size < target:
    piece = block if size + len(block) <= target else block[:target - size]
    out.append(piece)
    size += len(piece)
open(sys.argv[1], 'w').write(''.join(out))
PY
start=$(date +%s.%N)
for round in 1 2 3 4 5; do
  tr a-z A-Z < "$f" > /dev/null
done
end=$(date +%s.%N)
tr a-z A-Z < "$f" | sha256sum | cut -d' ' -f1
echo "$end - $start" | bc -l | awk '{printf "%.6f\n", $1}'
