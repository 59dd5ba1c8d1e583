#!/usr/bin/env bash
# The peer of `bench_coding detect': iconv checks that the text is UTF-8
# (printing utf-8-unix when it is), then converts its UTF-16LE form to
# UTF-8 and that back to UTF-16LE.  Prints what the Tolva side prints: the
# coding system, the SHA-256 of each conversion, then the seconds taken
# (making the UTF-16LE input is not timed).
# Usage: peer_detect.sh BUILD-DIR BYTES
set -euo pipefail
build=$1 bytes=$2
dir=$(mktemp -d /tmp/tolva-bench-detect-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_coding" input "$dir" "$bytes"
iconv -f UTF-8 -t UTF-16LE "$dir/lf" > "$dir/le"
start=$(date +%s.%N)
if iconv -f UTF-8 -t UTF-8 "$dir/lf" > /dev/null; then verdict=utf-8-unix; else verdict=other; fi
iconv -f UTF-16LE -t UTF-8 "$dir/le" > "$dir/back"
iconv -f UTF-8 -t UTF-16LE "$dir/back" > "$dir/le2"
end=$(date +%s.%N)
echo "$verdict"
sha256sum "$dir/back" | cut -d' ' -f1
sha256sum "$dir/le2" | cut -d' ' -f1
/usr/bin/python3 -c "print(f\"{$end - $start:.4f}\")"
