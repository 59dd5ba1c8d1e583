#!/bin/bash
# grep -c (with options $1) for PATTERN ($2) on the same text, twice to
# match the two gap positions of the Tolva side; self-timed.
set -e
dir=/tmp/tolva-bench-regex
/usr/bin/python3 "$(dirname "$0")/../regex_match_common/gen.py" "$dir"
t0=$(date +%s.%N)
grep $1 "$2" "$dir/text.txt"
grep $1 "$2" "$dir/text.txt"
t1=$(date +%s.%N)
/usr/bin/python3 -c "print('%f' % ($t1 - $t0))"
