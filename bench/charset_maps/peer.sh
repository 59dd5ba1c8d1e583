#!/usr/bin/env bash
# The peer of bench_charset_maps: iconv from EUC-JP to UTF-32LE and back
# over the 6,879 JIS X 0208 codes repeated REPEAT times.  Prints the SHA-256s
# of both results, then the seconds the two iconv runs took.
# Usage: peer.sh BUILD-DIR REPEAT
set -euo pipefail
build=$1 repeat=$2
dir=$(mktemp -d /tmp/tolva-bench-charset-maps-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_charset_maps" input "$dir/euc" "$repeat"
start=$(date +%s.%N)
iconv -f EUC-JP -t UTF-32LE "$dir/euc" > "$dir/utf32"
iconv -f UTF-32LE -t EUC-JP "$dir/utf32" > "$dir/back"
end=$(date +%s.%N)
sha256sum "$dir/utf32" | cut -d' ' -f1
sha256sum "$dir/back" | cut -d' ' -f1
/usr/bin/python3 -c "print(f\"{$end - $start:.4f}\")"
