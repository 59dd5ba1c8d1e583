#!/bin/bash
# copy.sh SIDE TOLVA: copy a 1 GB file to a new name with tolva's copy-file
# or with cp; print the copy's size, then the seconds the copy took.
set -e
side=$1 tolva=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c 1073741824 /dev/urandom > "$dir/src"
sync "$dir/src"
if [ "$side" = tolva ]; then
  secs=$(LC_ALL=C "$tolva" --batch --eval "(let ((s (float-time))) (copy-file \"$dir/src\" \"$dir/dst\") (princ (- (float-time) s)))")
else
  start=$(date +%s.%N)
  cp "$dir/src" "$dir/dst"
  end=$(date +%s.%N)
  secs=$(echo "$end - $start" | bc -l)
fi
stat -c %s "$dir/dst"
echo "$secs"
