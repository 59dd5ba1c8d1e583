#!/bin/bash
# grep with options $2 for PATTERN ($3) on the same text, already in the
# page cache, once for each of the Tolva side's two gap positions; self-
# timed.  MODE ($1) "search" runs as many rounds as the Tolva side's
# "search" mode, "open" one, unless ROUNDS ($4) says how many (the Tolva
# side's ROUNDS).
set -e
dir=/tmp/tolva-bench-regex
/usr/bin/python3 "$(dirname "$0")/../regex_match_common/gen.py" "$dir"
rounds=${4:-$(if [ "$1" = search ]; then echo 3; else echo 1; fi)}
cat "$dir/text.txt" > /dev/null
t0=$(date +%s.%N)
for _ in 1 2; do
  for ((r = 0; r < rounds; r++)); do
    n=$(grep $2 "$3" "$dir/text.txt")
  done
  echo "$n"
done
t1=$(date +%s.%N)
/usr/bin/python3 -c "print('%f' % ($t1 - $t0))"
