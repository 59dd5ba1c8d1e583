#!/usr/bin/env bash
# The peer of bench_coding ccl: the C library's iconv, in memory
# (bench_iconv), from ISO-8859-1 to UTF-8 and back, over the same text.
# Prints the SHA-256s the Tolva side prints (decoded, encoded), then the
# seconds the two conversions took.
# Usage: peer.sh BUILD-DIR BYTES
set -euo pipefail
build=$1 bytes=$2
dir=$(mktemp -d /tmp/tolva-bench-coding-ccl-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_coding" ccl-input "$dir/text" "$bytes"
seconds=$("$build/bench/bench_iconv" ISO-8859-1:UTF-8:"$dir/text":"$dir/utf8" \
  UTF-8:ISO-8859-1:@1:"$dir/back")
for f in utf8 back; do sha256sum "$dir/$f" | cut -d' ' -f1; done
echo "$seconds"
