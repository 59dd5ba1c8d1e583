#!/usr/bin/env bash
# Build and run the digest and base64 benchmark against build/.
set -euo pipefail
cd "$(dirname "$0")/.."
ninja -C build tolva_core >/dev/null
g++ -std=gnu++20 -O2 -Wall -Wextra \
  $(for d in src/*/; do printf -- '-I%s ' "$d"; done) -Ibuild/gen \
  bench/digests.cpp build/libtolva_core.a -lgmp -lacl -pthread -ldl -o build/bench_digests
exec build/bench_digests
