#!/bin/bash
# The same two texts through diff -d (a minimal difference): prints the
# SHA-256 of the source text, then the seconds that diff took.
set -e
d=$(mktemp -d /tmp/replace-XXXXXX)
trap 'rm -rf "$d"' EXIT
/usr/bin/python3 "$(dirname "$0")/gen.py" "$d/a" "$d/b"
start=$(date +%s.%N)
diff -d "$d/a" "$d/b" > /dev/null || [ $? -eq 1 ]
end=$(date +%s.%N)
sha256sum < "$d/b" | cut -d' ' -f1
echo "$end - $start" | bc -l | awk '{printf "%.6f\n", $1}'
