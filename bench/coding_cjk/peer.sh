#!/usr/bin/env bash
# The peer of bench_coding cjk: iconv from EUC-JP and from Shift_JIS to
# UTF-8 and back, over the same Japanese lines.  Prints the SHA-256s the
# Tolva side prints (decoded, encoded; EUC-JP, then Shift_JIS), then the
# seconds the four iconv runs took.
# Usage: peer.sh BUILD-DIR BYTES
set -euo pipefail
build=$1 bytes=$2
dir=$(mktemp -d /tmp/tolva-bench-coding-cjk-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_coding" cjk-input "$dir/text" "$bytes"
iconv -f UTF-8 -t EUC-JP "$dir/text" > "$dir/euc"
iconv -f UTF-8 -t SHIFT_JIS "$dir/text" > "$dir/sjis"
start=$(date +%s.%N)
iconv -f EUC-JP -t UTF-8 "$dir/euc" > "$dir/euc.utf8"
iconv -f UTF-8 -t EUC-JP "$dir/euc.utf8" > "$dir/euc.back"
iconv -f SHIFT_JIS -t UTF-8 "$dir/sjis" > "$dir/sjis.utf8"
iconv -f UTF-8 -t SHIFT_JIS "$dir/sjis.utf8" > "$dir/sjis.back"
end=$(date +%s.%N)
for f in euc.utf8 euc.back sjis.utf8 sjis.back; do sha256sum "$dir/$f" | cut -d' ' -f1; done
/usr/bin/python3 -c "print(f\"{$end - $start:.4f}\")"
