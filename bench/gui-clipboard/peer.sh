#!/bin/bash
# 500 rounds: xclip serves a 64 KB text in CLIPBOARD and another xclip
# reads it back; prints the length and digest of the last text read.
set -e
text=$(mktemp)
out=$(mktemp)
trap 'rm -f "$text" "$out"' EXIT
line=$(printf 'a%.0s' $(seq 63))
for _ in $(seq 1024); do echo "$line"; done > "$text"
for _ in $(seq 500); do
  xclip -selection clipboard -i < "$text"
  xclip -selection clipboard -o > "$out"
done
echo "$(stat -c %s "$out") $(sha256sum < "$out" | cut -d' ' -f1)"
