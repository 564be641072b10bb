#!/usr/bin/env bash
# Builds the workspace once more under a sanitizer and runs its tests; prints how long each step took and sums the
# results as scripts/test.sh does. For CI on a small machine, and for anyone before a release:
#   bash scripts/sanitize.sh                      # AddressSanitizer + UndefinedBehaviorSanitizer, every package
#   bash scripts/sanitize.sh thread               # ThreadSanitizer
#   bash scripts/sanitize.sh address --packages-up-to zelvar_hardware   # colcon's package selection
# Benchmark smoke runs are left out (they measure speed, which a sanitizer build says nothing about); set
# ZELVAR_SANITIZE_EXCLUDE to another ctest regex to change that. Builds go to build_<sanitizer>/install_<sanitizer>.
set -uo pipefail
cd "$(dirname "$0")/.."
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:${PATH}"

san="address"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  san="$1"
  shift
fi
case "$san" in
  address | thread) ;;
  *) echo "usage: sanitize.sh [address|thread] [colcon package selection]" >&2; exit 2 ;;
esac
selection=("$@")
exclude="${ZELVAR_SANITIZE_EXCLUDE:-^bench_}"
jobs=$(nproc)
export MAKEFLAGS="-j${jobs}"
dirs=(--build-base "build_${san}" --install-base "install_${san}")
log=(--log-base "log_${san}")

bash scripts/setup.sh || { echo "0 passed, 1 failed"; exit 1; }

start=$(date +%s)
colcon "${log[@]}" build "${dirs[@]}" "${selection[@]}" --event-handlers console_direct- console_cohesion+ \
  --cmake-args -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DPYTHON_EXECUTABLE=/usr/bin/python3 -DBUILD_TESTING=ON "-DZELVAR_SANITIZER=${san}"
build_rc=$?
built=$(date +%s)
echo "sanitize (${san}): build $((built - start)) s"
if [ $build_rc -ne 0 ]; then
  echo "build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

# Leaks that belong to dependencies are named in lsan.supp; everything else stops the test that leaked.
lsan_supp="$(pwd)/zelvar_jmk/test/lsan.supp"
[ -f "$lsan_supp" ] &&
  export LSAN_OPTIONS="suppressions=${lsan_supp}:print_suppressions=0${LSAN_OPTIONS:+:${LSAN_OPTIONS}}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:${UBSAN_OPTIONS}}"

bash zelvar_jmk/test/netns_run.sh colcon "${log[@]}" test "${dirs[@]}" "${selection[@]}" \
  --event-handlers console_direct- console_cohesion+ --return-code-on-test-failure \
  --ctest-args -j "${jobs}" --output-on-failure -E "${exclude}"
test_rc=$?
echo "sanitize (${san}): build $((built - start)) s, tests $(($(date +%s) - built)) s"

/usr/bin/python3 scripts/summarize_tests.py "build_${san}"
summary_rc=$?
[ $summary_rc -eq 0 ] && [ $test_rc -eq 0 ]
