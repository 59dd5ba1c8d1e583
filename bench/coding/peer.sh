#!/usr/bin/env bash
# The peer of bench_coding: iconv from UTF-8 to UTF-8 over the same text
# and its CR LF copy, twice each as the Tolva side converts four times.
# Prints the SHA-256s the Tolva side prints (the LF text three times, then
# the CR LF text), then the seconds the four iconv runs took.
# Usage: peer.sh BUILD-DIR BYTES
set -euo pipefail
build=$1 bytes=$2
dir=$(mktemp -d /tmp/tolva-bench-coding-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_coding" input "$dir" "$bytes"
start=$(date +%s.%N)
iconv -f UTF-8 -t UTF-8 "$dir/lf" > "$dir/out1"
iconv -f UTF-8 -t UTF-8 "$dir/crlf" > "$dir/out2"
iconv -f UTF-8 -t UTF-8 "$dir/lf" > "$dir/out3"
iconv -f UTF-8 -t UTF-8 "$dir/crlf" > "$dir/out4"
end=$(date +%s.%N)
for f in out1 out1 out3 out4; do sha256sum "$dir/$f" | cut -d' ' -f1; done
/usr/bin/python3 -c "print(f\"{$end - $start:.4f}\")"
