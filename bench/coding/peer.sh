#!/usr/bin/env bash
# The peer of bench_coding: the C library's iconv from UTF-8 to UTF-8 over
# the same text and its CR LF copy, twice each as the Tolva side converts
# four times, in memory (bench_iconv).  Prints the SHA-256s the Tolva side
# prints (the LF text three times, then the CR LF text), then the seconds
# the four conversions took.
# Usage: peer.sh BUILD-DIR BYTES
set -euo pipefail
build=$1 bytes=$2
dir=$(mktemp -d /tmp/tolva-bench-coding-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_coding" input "$dir" "$bytes"
seconds=$("$build/bench/bench_iconv" UTF-8:UTF-8:"$dir/lf":"$dir/out1" \
  UTF-8:UTF-8:"$dir/crlf":"$dir/out2" UTF-8:UTF-8:"$dir/lf":"$dir/out3" \
  UTF-8:UTF-8:"$dir/crlf":"$dir/out4")
for f in out1 out1 out3 out4; do sha256sum "$dir/$f" | cut -d' ' -f1; done
echo "$seconds"
