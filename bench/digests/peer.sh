#!/usr/bin/env bash
# The peer side of the digest benchmarks: make the same input as
# bench_digests (with its "input" mode) in /tmp, time the peer program on
# it, print the SHA-256 of its result and then the seconds it took.
# Usage: peer.sh BUILD-DIR file|buffer|base64 BYTES [PROGRAM]
# PROGRAM is coreutils (the default: sha256sum, base64), openssl (openssl
# dgst -sha256, openssl base64 -A) or python3 (hashlib, base64 module).
set -euo pipefail
build=$1 mode=$2 bytes=$3 program=${4:-coreutils}
dir=$(mktemp -d /tmp/tolva-bench-peer-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_digests" input "$mode" "$dir/in" "$bytes"
in=$dir/in
case $program:$mode in
  coreutils:file|coreutils:buffer) cmd=(sha256sum "$in") ;;
  coreutils:base64) cmd=(base64 -w0 "$in") ;;
  openssl:file|openssl:buffer) cmd=(openssl dgst -sha256 -r "$in") ;;
  openssl:base64) cmd=(openssl base64 -A -in "$in") ;;
  python3:*)
    # python3 times itself, from opening the file, so that its start-up
    # is left out as Tolva's is; it prints the SHA-256 and the seconds.
    /usr/bin/python3 -c 'import base64, hashlib, sys, time
start = time.perf_counter()
with open(sys.argv[2], "rb") as f:
    if sys.argv[1] == "base64":
        out = base64.b64encode(f.read())
    else:
        h = hashlib.sha256()
        while True:
            piece = f.read(1 << 20)
            if not piece: break
            h.update(piece)
elapsed = time.perf_counter() - start
print(hashlib.sha256(out).hexdigest() if sys.argv[1] == "base64" else h.hexdigest())
print("%.4f" % elapsed)' "$mode" "$in"
    exit ;;
  *) echo "peer.sh: unknown program or mode $program:$mode" >&2; exit 2 ;;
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
