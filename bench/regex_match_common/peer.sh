#!/bin/bash
# grep -c on the same text, self-timed.
set -e
dir=/tmp/tolva-bench-regex
/usr/bin/python3 "$(dirname "$0")/gen.py" "$dir"
t0=$(date +%s.%N)
grep -c "$1" "$dir/text.txt"
t1=$(date +%s.%N)
/usr/bin/python3 -c "print('%f' % ($t1 - $t0))"
