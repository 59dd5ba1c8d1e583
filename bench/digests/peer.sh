#!/usr/bin/env bash
# The peer side of the digest benchmarks: make the same input as
# bench_digests (with its "input" mode) in /tmp, time the coreutils program
# on it, print the SHA-256 of its result and then the seconds it took.
# Usage: peer.sh BUILD-DIR file|buffer|base64 BYTES
set -euo pipefail
build=$1 mode=$2 bytes=$3
dir=$(mktemp -d /tmp/tolva-bench-peer-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_digests" input "$mode" "$dir/in" "$bytes"
case $mode in
  file|buffer) cmd=(sha256sum "$dir/in") ;;
  base64) cmd=(base64 -w0 "$dir/in") ;;
  *) echo "peer.sh: unknown mode $mode" >&2; exit 2 ;;
esac
start=$(date +%s%N)
"${cmd[@]}" > /dev/null
end=$(date +%s%N)
# The result again, untimed, for the comparison with tolva's.
if [ "$mode" = base64 ]; then
  "${cmd[@]}" | sha256sum | cut -d' ' -f1
else
  "${cmd[@]}" | cut -d' ' -f1
fi
awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
