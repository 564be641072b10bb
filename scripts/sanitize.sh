#!/usr/bin/env bash
# Builds the workspace once more under a sanitizer and runs its tests; prints how long each step took and sums the
# results as scripts/test.sh does. For CI on a small machine, and for anyone before a release:
#   bash scripts/sanitize.sh                      # AddressSanitizer + UndefinedBehaviorSanitizer, every package
#   bash scripts/sanitize.sh thread               # ThreadSanitizer
#   bash scripts/sanitize.sh address --packages-select zelvar_jmk zelvar_gripper   # colcon's package selection
# With a selection, the packages left out come from the plain build (install/), when there is one: a selected
# package is then sanitized over plain message packages and libraries. ThreadSanitizer needs every library that
# synchronises threads built with it, so give it a whole workspace or the selection with everything it uses.
# Benchmarks are neither built nor run (they measure speed, which a sanitizer build says nothing about);
# ZELVAR_SANITIZE_BENCHMARKS=1 builds them and runs their smoke runs too. ZELVAR_SANITIZE_EXCLUDE (a ctest regex)
# leaves out further tests. ZELVAR_SANITIZE_BUILD_ONLY=1 builds the selection without its tests and runs nothing:
# the libraries another selection is then tested over. Builds go to build_<sanitizer>/install_<sanitizer>.
# ZELVAR_SANITIZE_BUDGET=SECONDS bounds the whole run: what is still building or testing then is stopped
# (scripts/within_budget.py, which marks each ctest run it stops), the results so far are summed, and the run says so
# and counts as passed if nothing failed. A test the budget stopped during its run is left out of the sums and named
# ("LEFT OUT ..."); one that failed or ran past its own time-out before counts as failed, and so does every test
# that a ctest run ended early by anything else (a kill, a crash) did not run to its end. A build the budget stopped
# after one of its steps had failed counts as failed, named with the package and its first error. Every test
# process runs in the PID namespace of the runner (zelvar_jmk/test/netns_run.sh): none is left running once the run
# has ended, however it ended. SIGINT and SIGQUIT are at their defaults for everything it starts, whatever it
# inherited; SIGINT, SIGTERM, SIGHUP and SIGQUIT end the whole run by that signal (scripts/default_signals.sh).
set -uo pipefail
# shellcheck source=scripts/default_signals.sh
. "$(dirname "$0")/default_signals.sh"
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
build_only="${ZELVAR_SANITIZE_BUILD_ONLY:-0}"
if [ "${ZELVAR_SANITIZE_BENCHMARKS:-0}" = "1" ]; then
  exclude="${ZELVAR_SANITIZE_EXCLUDE:-}"
  options=(-DZELVAR_BUILD_BENCHMARKS=ON)
else
  exclude="${ZELVAR_SANITIZE_EXCLUDE:-^bench_}"
  options=(-DZELVAR_BUILD_BENCHMARKS=OFF)
fi
testing=ON
[ "$build_only" = "1" ] && testing=OFF
budget="${ZELVAR_SANITIZE_BUDGET:-0}"
jobs=$(nproc)
export MAKEFLAGS="-j${jobs}"
# shellcheck source=scripts/ccache.sh
. scripts/ccache.sh
dirs=(--build-base "build_${san}" --install-base "install_${san}")
log=(--log-base "log_${san}")
# The statistics of this run, unless the caller (scripts/test.sh) keeps its own.
if [ -z "${CCACHE_STATSLOG:-}" ]; then
  ccache_start
  trap ccache_report EXIT
fi

bash scripts/setup.sh || { echo "0 passed, 1 failed"; exit 1; }

if [ ${#selection[@]} -gt 0 ] && [ -f install/setup.bash ]; then
  set +u
  # shellcheck disable=SC1091
  source install/setup.bash
  set -u
fi

# A package whose build fails counts as one failed case in the results the summaries read
# (scripts/summarize_tests.py), named with its first error (scripts/failed_builds.py); a build that failed without
# naming a package counts as one failed case of the first selected package (or of "sanitize_build").
fallback="sanitize_build"

# With --packages-select, only those packages' results count (the folder may hold older runs of others).
results="build_${san}"
if [ ${#selection[@]} -gt 1 ] && [ "${selection[0]}" = "--packages-select" ]; then
  names=""
  for name in "${selection[@]:1}"; do
    [ "${name#-}" != "$name" ] && break
    names="${names:+${names},}${name}"
  done
  results="build_${san}:${names}"
  fallback="${names%%,*}"
fi
[ "$fallback" = "sanitize_build" ] && rm -rf "build_${san}/sanitize_build"
# The results of an earlier run of the packages about to be tested must not count again: a run that the budget
# stops (in the build or during the tests) leaves some of them as they were.
for dir in "build_${san}"/*/; do
  [ "$build_only" = "1" ] && break
  name=$(basename "$dir")
  [ "$results" = "build_${san}" ] || [[ ",${results#*:}," = *",${name},"* ]] || continue
  rm -rf "${dir}test_results" "${dir}Testing/"[0-9]* "${dir}Testing/TAG" "${dir}Testing/Temporary/"LastTest* \
    "${dir}Testing/Temporary/TimeBudgetStop"
done

start=$(date +%s)
# Runs a step under what is left of the budget; 124 means the budget ran out (and the ctest runs it stopped are
# marked as such).
bounded() {
  if [ "$budget" -le 0 ]; then
    step inf "$@"
    return $?
  fi
  local left=$((start + budget - $(date +%s)))
  [ "$left" -le 0 ] && return 124
  step "$left" "$@"
}
out_of_time() {
  echo "sanitize (${san}): stopped by the time budget of ${budget} s during the $1; the results so far are summed"
}

bounded colcon "${log[@]}" build "${dirs[@]}" "${selection[@]}" --event-handlers console_direct- console_cohesion+ \
  --cmake-args -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DPYTHON_EXECUTABLE=/usr/bin/python3 "-DBUILD_TESTING=${testing}" "-DZELVAR_SANITIZER=${san}" "${options[@]}" \
  "${cache_cmake_args[@]}"
build_rc=$?
built=$(date +%s)
echo "sanitize (${san}): build $((built - start)) s"
if [ "$build_only" = "1" ]; then
  # The earlier results of the packages built here no longer describe them; only a failed build counts.
  built_packages=$(/usr/bin/python3 scripts/failed_builds.py --built "log_${san}/latest_build")
  for name in ${built_packages//,/ }; do
    rm -rf "build_${san}/${name}/test_results" "build_${san}/${name}/Testing"
  done
  results="build_${san}:${built_packages:+${built_packages},}${fallback}"
fi
if [ $build_rc -ne 0 ]; then
  # A step that failed counts, also when the budget stopped the build later (make and colcon had waited for their
  # other jobs): colcon's log names the package and its first error.
  # shellcheck disable=SC2046
  failed=$(/usr/bin/python3 scripts/failed_builds.py "log_${san}/latest_build" "build_${san}" "${san} build" \
    $([ $build_rc -ne 124 ] && echo "$fallback"))
  [ $build_rc -eq 124 ] && out_of_time build
  if [ -n "$failed" ]; then
    echo "build failed"
    echo "$failed"
    /usr/bin/python3 scripts/summarize_tests.py "$results"
    exit 1
  fi
  echo "0 passed, 0 failed, 0 skipped"
  # The caller tells a build cut short from one that ran.
  [ "$build_only" = "1" ] && exit 124
  exit 0
fi
[ "$build_only" = "1" ] && exit 0

# Leaks that belong to dependencies are named in lsan.supp; everything else stops the test that leaked.
lsan_supp="$(pwd)/zelvar_jmk/test/lsan.supp"
[ -f "$lsan_supp" ] &&
  export LSAN_OPTIONS="suppressions=${lsan_supp}:print_suppressions=0${LSAN_OPTIONS:+:${LSAN_OPTIONS}}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:${UBSAN_OPTIONS}}"

bounded bash zelvar_jmk/test/netns_run.sh colcon "${log[@]}" test "${dirs[@]}" "${selection[@]}" \
  --event-handlers console_direct- console_cohesion+ --return-code-on-test-failure \
  --ctest-args -j "${jobs}" --output-on-failure -E "${exclude}"
test_rc=$?
echo "sanitize (${san}): build $((built - start)) s, tests $(($(date +%s) - built)) s"
[ $test_rc -eq 124 ] && out_of_time tests

summary=$(/usr/bin/python3 scripts/summarize_tests.py "$results")
summary_rc=$?
echo "$summary"
if [ $test_rc -eq 124 ]; then
  # Stopped, not failed: what ran decides. The sums count as failed every test of a package whose ctest run ended
  # early by anything but the budget's stop (a kill, a crash), so colcon's exit code is not needed for that.
  echo "$summary" | tail -1 | grep -q ", 0 failed,"
  exit $?
fi
[ $summary_rc -eq 0 ] && [ $test_rc -eq 0 ]
