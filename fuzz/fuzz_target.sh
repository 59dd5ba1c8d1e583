# Sourced by the fuzz/NAME scripts: builds the target NAME_fuzz in the
# checking build (build-check/: clang, eassert, the sanitizers, and the
# core with libFuzzer's coverage hooks) and runs it over its corpus.
# After sourcing: $top is the source tree, $build the build directory.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$top/scripts/checking_build.sh"
build="$checking_dir"

# Build the target NAME and make its (empty) corpus directory,
# $build/NAME_corpus, for the script's seeds.
fuzz_build ()
{
  local name=$1
  checking_build "${name}_fuzz"
  mkdir -p "$build/${name}_corpus"
}

# Run the target NAME for SECONDS on inputs of at most MAX_LEN bytes, from
# the random seed TOLVA_FUZZ_SEED when it is set.
# The objects of earlier runs go only when a run reaches a point where the
# collector may start: allow the memory.
fuzz_run ()
{
  local name=$1 seconds=$2 max_len=$3
  local seed=()
  [[ -n ${TOLVA_FUZZ_SEED-} ]] && seed=(-seed="$TOLVA_FUZZ_SEED")
  "$build/${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=8000 \
    -timeout=10 "${seed[@]}" "$build/${name}_corpus"
}
