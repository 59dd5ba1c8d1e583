#!/usr/bin/env bash
# The peer of bench_coding cjk: the C library's iconv, in memory
# (bench_iconv), from EUC-JP and Shift_JIS to UTF-8 and back, over the same
# bytes.  Prints the SHA-256s the Tolva side prints (decoded then encoded,
# for each), then the seconds the four conversions took.
# Usage: peer.sh BUILD-DIR BYTES
set -euo pipefail
build=$1 bytes=$2
dir=$(mktemp -d /tmp/tolva-bench-coding-cjk-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_coding" cjk-input "$dir/text" "$bytes"
iconv -f UTF-8 -t EUC-JP "$dir/text" > "$dir/euc"
iconv -f UTF-8 -t SHIFT_JIS "$dir/text" > "$dir/sjis"
seconds=$("$build/bench/bench_iconv" EUC-JP:UTF-8:"$dir/euc":"$dir/euc.utf8" \
  UTF-8:EUC-JP:@1:"$dir/euc.back" SHIFT_JIS:UTF-8:"$dir/sjis":"$dir/sjis.utf8" \
  UTF-8:SHIFT_JIS:@3:"$dir/sjis.back")
for f in euc.utf8 euc.back sjis.utf8 sjis.back; do sha256sum "$dir/$f" | cut -d' ' -f1; done
echo "$seconds"
