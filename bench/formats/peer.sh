#!/bin/bash
# zlib FILE [pigz]: print the decompressed size, then the seconds of
# gzip -dc (or pigz -dc).
# xml FILE: print the number of item elements (one a line), then the seconds
# of xmllint --noout --noblanks.  The first line is computed untimed.
mode=$1 file=$2 gzip=${3:-gzip}
if [ "$mode" = zlib ]; then
  "$gzip" -dc "$file" | wc -c
  start=$(date +%s%N)
  "$gzip" -dc "$file" >/dev/null
else
  grep -c '^<item ' "$file"
  start=$(date +%s%N)
  xmllint --noout --noblanks "$file"
fi
end=$(date +%s%N)
awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
