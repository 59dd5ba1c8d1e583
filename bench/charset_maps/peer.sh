#!/usr/bin/env bash
# The peer of bench_charset_maps: the C library's iconv, in memory
# (bench_iconv), from EUC-JP to UTF-32LE and back over the 6,879 JIS X 0208
# codes repeated REPEAT times.  Prints the SHA-256s of both results, then
# the seconds the two conversions took.
# Usage: peer.sh BUILD-DIR REPEAT
set -euo pipefail
build=$1 repeat=$2
dir=$(mktemp -d /tmp/tolva-bench-charset-maps-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_charset_maps" input "$dir/euc" "$repeat"
seconds=$("$build/bench/bench_iconv" EUC-JP:UTF-32LE:"$dir/euc":"$dir/utf32" \
  UTF-32LE:EUC-JP:@1:"$dir/back")
sha256sum "$dir/utf32" | cut -d' ' -f1
sha256sum "$dir/back" | cut -d' ' -f1
echo "$seconds"
