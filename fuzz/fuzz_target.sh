# Sourced by the fuzz/NAME scripts whose targets run Lisp: builds the core
# library with clang and the sanitizers in build-fuzz/, links
# fuzz/NAME_fuzz.cpp against it with every library the core calls, and runs
# it over its corpus.  After sourcing: $top is the source tree, $build the
# build directory.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$top/build-fuzz"
# Line tables are enough for the reports' stack traces.
fuzz_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -gline-tables-only -O1"
. "$top/scripts/compiler_cache.sh"

# Build the target NAME and make its (empty) corpus directory,
# $build/NAME_corpus, for the script's seeds.
fuzz_build ()
{
  local name=$1
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$fuzz_flags -fsanitize=fuzzer-no-link" \
    "${cache_launcher[@]}" >/dev/null
  ninja -C "$build" tolva_core
  local includes=(-I "$top/src" -I "$top/fuzz" -I "$build/gen")
  for d in "$top"/src/*/; do includes+=(-I "$d"); done
  clang++ -std=gnu++20 $fuzz_flags -fsanitize=fuzzer "${includes[@]}" \
    "$top/fuzz/${name}_fuzz.cpp" "$build/libtolva_core.a" \
    -lgmp -lacl -lxml2 -lz -lsqlite3 -ltree-sitter -lm -lpthread -ldl -o "$build/${name}_fuzz"
  mkdir -p "$build/${name}_corpus"
}

# Run the target NAME for SECONDS on inputs of at most MAX_LEN bytes.
# The objects of earlier runs go only when a run reaches a point where the
# collector may start: allow the memory.
fuzz_run ()
{
  local name=$1 seconds=$2 max_len=$3
  "$build/${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=8000 \
    -timeout=10 "$build/${name}_corpus"
}
