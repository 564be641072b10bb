# Sourced by the build scripts: every compile goes through ccache, set up so that a fresh clone in another folder
# hits the cache of a build made here. Sets `cache_cmake_args` (the compiler launchers and the path mapping) for
# cmake or colcon's --cmake-args; without ccache on the machine it sets none and builds go on uncached.
#   ZELVAR_CCACHE_DIR   where the cache lives (default ~/.cache/zelvar-ccache, shared by every clone)
#   ZELVAR_CCACHE_SIZE  its largest size (default 20G: plain, sanitizer and fuzz builds together)
# `ccache_report` prints the statistics of this run (zeroed where `ccache_start` was called).
cache_cmake_args=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${ZELVAR_CCACHE_DIR:-${HOME:-/root}/.cache/zelvar-ccache}"
  mkdir -p "$CCACHE_DIR"
  # Paths below the workspace are hashed relative to each compile's folder, and the folder itself is left out of
  # the hash; the compiler writes the same relative paths into the debug information and __FILE__, so the objects
  # of two clones are the same.
  export CCACHE_BASEDIR="$(pwd -P)"
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${ZELVAR_CCACHE_SIZE:-20G}"
  # Generated sources are written anew by each build with the same content: their time stamps say nothing.
  export CCACHE_SLOPPINESS="include_file_mtime,include_file_ctime,time_macros,pch_defines,system_headers"
  export CCACHE_COMPRESS=1
  cache_cmake_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
    "-DCMAKE_C_FLAGS=-ffile-prefix-map=${CCACHE_BASEDIR}=." "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=${CCACHE_BASEDIR}=.")
fi

ccache_start() {
  command -v ccache >/dev/null 2>&1 && ccache --zero-stats >/dev/null
  return 0
}

ccache_report() {
  command -v ccache >/dev/null 2>&1 || { echo "compiler cache: ccache not installed"; return 0; }
  echo "--- compiler cache ($CCACHE_DIR), this run:"
  ccache --show-stats 2>/dev/null | grep -Ei 'hits|misses|cache size|uncacheable|errors' || ccache --show-stats
  return 0
}
