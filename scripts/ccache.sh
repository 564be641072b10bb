# Sourced by the build scripts: the compile and link options every build of the workspace shares, and the compiler
# cache, set up so that a fresh clone in another folder hits the cache of a build made here. Sets `cache_cmake_args`
# for cmake or colcon's --cmake-args (without ccache on the machine, builds go on uncached with the same options).
#   ZELVAR_CCACHE_DIR   where the cache lives (default ~/.cache/zelvar-ccache, shared by every clone)
#   ZELVAR_CCACHE_SIZE  its largest size (default 20G: plain, sanitizer and fuzz builds together)
# `ccache_start` begins this run's statistics (in log/ccache_stats.log; other builds sharing the cache do not count
# in them), `ccache_report` prints them.
# Objects carry line tables and inlined frames (-g1), which is what stack traces, sanitizer reports and gdb's
# backtraces need; a full -g makes the build a quarter slower for variable locations only. Debug builds made by
# hand (CMAKE_BUILD_TYPE=Debug) keep their -g. lld links the test programs three times faster than ld.bfd.
cache_cmake_args=(
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
if command -v ld.lld >/dev/null 2>&1; then
  cache_cmake_args+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${ZELVAR_CCACHE_DIR:-${HOME:-/root}/.cache/zelvar-ccache}"
  mkdir -p "$CCACHE_DIR"
  # Paths below the workspace are hashed relative to each compile's folder, and the folder itself is left out of
  # the hash; the compiler writes the same relative paths into the debug information and __FILE__, so the objects
  # of two clones are the same.
  export CCACHE_BASEDIR="$(pwd -P)"
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${ZELVAR_CCACHE_SIZE:-20G}"
  # Generated sources are written anew by each build with the same content: their time stamps say nothing. Headers
  # included as system headers are hashed like any other: the workspace's own installed headers come in that way.
  export CCACHE_SLOPPINESS="include_file_mtime,include_file_ctime,time_macros,pch_defines"
  export CCACHE_COMPRESS=1
  cache_cmake_args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
    "-DCMAKE_C_FLAGS=-ffile-prefix-map=${CCACHE_BASEDIR}=." "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=${CCACHE_BASEDIR}=.")
fi

ccache_start() {
  command -v ccache >/dev/null 2>&1 || return 0
  mkdir -p log
  export CCACHE_STATSLOG="$(pwd -P)/log/ccache_stats.log"
  rm -f "$CCACHE_STATSLOG"
  return 0
}

# Hits and misses of the compiles since ccache_start, and the sources that missed (at most 20 of them).
ccache_report() {
  command -v ccache >/dev/null 2>&1 || { echo "compiler cache: ccache not installed"; return 0; }
  echo "--- compiler cache ($CCACHE_DIR), this run:"
  if [ -z "${CCACHE_STATSLOG:-}" ] || [ ! -s "$CCACHE_STATSLOG" ]; then
    echo "no compiles went through the cache"
  else
    ccache --show-log-stats | grep -Ev '^(Local storage|Remote storage):?$'
    local missed
    missed=$(awk '/^# /{file=$2} /^cache_miss$/{print file}' "$CCACHE_STATSLOG" | sort -u)
    if [ -n "$missed" ]; then
      echo "compiled anew ($(echo "$missed" | wc -l) sources):"
      echo "$missed" | head -n 20 | sed 's/^/  /'
      [ "$(echo "$missed" | wc -l)" -gt 20 ] && echo "  ..."
    fi
  fi
  ccache --show-stats 2>/dev/null | grep -E 'Cache size' | sed 's/^ *//'
  return 0
}
