#!/usr/bin/env bash
# The peer of bench_coding detect: the C library's iconv, in memory
# (bench_iconv), validating the UTF-8 text, then converting its UTF-16LE
# form to UTF-8 and back.  Prints the verdict, the SHA-256s of the two
# conversions, then the seconds the three steps took.
# Usage: peer_detect.sh BUILD-DIR BYTES
set -euo pipefail
build=$1 bytes=$2
dir=$(mktemp -d /tmp/tolva-bench-detect-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_coding" input "$dir" "$bytes"
iconv -f UTF-8 -t UTF-16LE "$dir/lf" > "$dir/le"
if seconds=$("$build/bench/bench_iconv" UTF-8:UTF-8:"$dir/lf":- \
     UTF-16LE:UTF-8:"$dir/le":"$dir/back" UTF-8:UTF-16LE:@2:"$dir/le2"); then
  verdict=utf-8-unix
else
  verdict=other
fi
echo "$verdict"
sha256sum "$dir/back" | cut -d' ' -f1
sha256sum "$dir/le2" | cut -d' ' -f1
echo "$seconds"
