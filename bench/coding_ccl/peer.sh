#!/usr/bin/env bash
# The peer of bench_coding ccl: iconv from ISO-8859-1 to UTF-8 and back,
# over the same text.  Prints the SHA-256s the Tolva side prints (decoded,
# encoded), then the seconds the two iconv runs took.
# Usage: peer.sh BUILD-DIR BYTES
set -euo pipefail
build=$1 bytes=$2
dir=$(mktemp -d /tmp/tolva-bench-coding-ccl-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_coding" ccl-input "$dir/text" "$bytes"
start=$(date +%s.%N)
iconv -f ISO-8859-1 -t UTF-8 "$dir/text" > "$dir/utf8"
iconv -f UTF-8 -t ISO-8859-1 "$dir/utf8" > "$dir/back"
end=$(date +%s.%N)
for f in utf8 back; do sha256sum "$dir/$f" | cut -d' ' -f1; done
/usr/bin/python3 -c "print(f\"{$end - $start:.4f}\")"
