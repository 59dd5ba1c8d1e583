# Sourced by scripts/check-passes and the fuzz/NAME scripts: the checking
# build in build-check/, with eassert on, AddressSanitizer and UBSan, built
# with clang so that the fuzz targets (libFuzzer) link against its core
# instead of a core of their own.  It holds only the C++ tests that the
# checking passes run (the core's and the files').  Sets checking_dir;
# checking_build configures it and builds in it.
checking_top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
checking_dir="$checking_top/build-check"
. "$checking_top/scripts/compiler_cache.sh"

checking_configure ()
{
  # -O1 keeps the sanitized build quick to compile and to run.
  cmake -S "$checking_top" -B "$checking_dir" -G Ninja \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
        -DTOLVA_ENABLE_CHECKING=ON -DTOLVA_SANITIZE=ON -DTOLVA_FUZZ=ON \
        -DTOLVA_CORE_TESTS_ONLY=ON "${cache_launcher[@]}" >/dev/null
}

# Configure the checking build and build TARGETS there (everything when
# none are named; ninja options may come first), holding a lock on
# build-check/ meanwhile: two scripts started together (two fuzz/NAME, or
# one beside CI's passes) would otherwise configure it both at once, and
# one would rewrite its generated headers while the other compiles.
checking_build ()
{
  mkdir -p "$checking_dir"
  (
    flock 9
    checking_configure
    ninja -C "$checking_dir" "$@"
  ) 9>"$checking_dir/.build-lock"
}
