# Sourced by the build scripts: compile through ccache when it is there, so
# that a second CI run on the same machine, or a build in another clone,
# reuses the objects of the first.  Paths are taken relative to the tree
# and the working directory is left out of the hash, so a fresh clone in
# another folder hits the cache too.  Sets cache_launcher, the CMake
# arguments that turn it on (empty without ccache).
cache_launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
  export CCACHE_NOHASHDIR=1
  # Without these, every test file, which includes the precompiled test
  # framework header, is uncacheable.
  export CCACHE_SLOPPINESS=pch_defines,time_macros
  cache_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
