#!/bin/bash
# dir.sh SIDE TOLVA MODE: list a directory of 10^5 empty files, by names
# four times (MODE names: directory-files against ls -a) or with
# attributes once (MODE attributes: directory-files-and-attributes against
# ls -l); print the number of entries, then the seconds the listings took.
# A listing by names alone is quick: four of them make a figure long enough
# to judge.
set -e
side=$1 tolva=$2 mode=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 -c '
import sys
d = sys.argv[1]
for i in range(100000):
    open("%s/f%06d" % (d, i), "w").close()' "$dir"
# Warm the directory and inode caches for both sides alike.
ls -l "$dir" > /dev/null
if [ "$mode" = names ]; then rounds=4; else rounds=1; fi
if [ "$side" = tolva ]; then
  if [ "$mode" = names ]; then fn=directory-files; else fn=directory-files-and-attributes; fi
  LC_ALL=C "$tolva" --batch --eval "(let ((s (float-time)) l) (dotimes (_ $rounds) (setq l ($fn \"$dir\"))) (let ((e (- (float-time) s))) (princ (length l)) (terpri) (princ e)))"
  echo
else
  if [ "$mode" = names ]; then opts=-a; else opts=-al; fi
  start=$(date +%s.%N)
  for ((i = 0; i < rounds; i++)); do
    LC_ALL=C ls $opts "$dir" > "$dir.out"
  done
  end=$(date +%s.%N)
  if [ "$mode" = names ]; then wc -l < "$dir.out"; else echo $(( $(wc -l < "$dir.out") - 1 )); fi
  rm -f "$dir.out"
  echo "$end - $start" | bc -l
fi
