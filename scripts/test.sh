#!/usr/bin/env bash
# Installs what is missing, builds the whole workspace and runs every test and the fuzz targets, then builds the
# project's own packages once more under AddressSanitizer + UndefinedBehaviorSanitizer and then under
# ThreadSanitizer and runs their tests again; the last line sums the results of every run.
#   ZELVAR_SANITIZE_PASS=0 bash scripts/test.sh   # the plain run only
# ZELVAR_TEST_BUDGET (seconds from the start, default 5100) bounds the sanitizer passes: they get what the plain run
# (not bounded by it) left of it, so that a small machine still finishes in time (each says what it tested, which
# groups' build failed and what it left out: the groups it did not reach and the tests of a group it stopped that did
# not run to their end, which the sums leave out). A group starts only with more than ZELVAR_SANITIZE_MIN_LEFT seconds
# of the budget left (default 300).
# Only the ctest runs that the budget stopped (scripts/within_budget.py marks them) leave tests out; a ctest run ended
# early by anything else counts its unfinished tests as failed. Every test runs in a PID namespace of its own
# (zelvar_jmk/test/netns_run.sh): no process of the run is left once it has ended. SIGINT and SIGQUIT are at their
# defaults for everything it starts, whatever it inherited. SIGINT, SIGTERM, SIGHUP and SIGQUIT end the whole command
# by that signal (scripts/default_signals.sh: each step runs through scripts/within_budget.py).
# Whole-workspace sanitizer runs: scripts/sanitize.sh. Every compile goes through the compiler cache
# (scripts/ccache.sh); its statistics for this run are printed before the sums.
set -uo pipefail
# shellcheck source=scripts/default_signals.sh
. "$(dirname "$0")/default_signals.sh"
cd "$(dirname "$0")/.."
started=$(date +%s)
step inf bash scripts/setup.sh || { echo "0 passed, 1 failed"; exit 1; }

# ament's helpers are Debian's python3 modules: use the system interpreter whatever else is on the PATH.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:${PATH}"
jobs=$(nproc)
export MAKEFLAGS="-j${jobs}"
# shellcheck source=scripts/ccache.sh
. scripts/ccache.sh
ccache_start

step inf colcon build --event-handlers console_direct- console_cohesion+ \
  --cmake-args -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DPYTHON_EXECUTABLE=/usr/bin/python3 -DBUILD_TESTING=ON "-DZELVAR_SANITIZER=" "${cache_cmake_args[@]}"
build_rc=$?
if [ $build_rc -ne 0 ]; then
  echo "build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

# Every test process runs inside a private network namespace (each SDK test in one of its own as well):
# no DDS traffic leaves this machine.
step inf bash zelvar_jmk/test/netns_run.sh colcon test --event-handlers console_direct- console_cohesion+ \
  --return-code-on-test-failure --ctest-args -j "${jobs}" --output-on-failure
test_rc=$?

# The fuzz targets (a clang build of their own), a few seconds each; their results join the sums below.
step inf bash scripts/fuzz.sh --build-base build --install-base install
fuzz_rc=$?

# The test scripts' own tests (how the budget stops a run and how the sums count a run that did not reach its end);
# their report joins the sums.
rm -rf build/zelvar_scripts
PYTHONDONTWRITEBYTECODE=1 step inf /usr/bin/python3 -m pytest -q -p no:cacheprovider scripts/test \
  --junitxml=build/zelvar_scripts/test_results/zelvar_scripts/test_scripts.xml
scripts_rc=$?

# The sanitizer passes run in what the plain run left of the budget, in groups, the most important first: each
# group is built and tested before the next one starts, so that a slow machine still tests the SDK, the simulated
# robot and the hardware plug-in; a group the budget no longer reaches is named, not run.
# AddressSanitizer + UBSan: the project's packages over the plain build's messages and libraries; the controller
# manager's program joins them, since it loads the hardware plug-in.
address_groups=(
  "zelvar_jmk zelvar_jmk_sim"
  "controller_manager zelvar_hardware"
  "zelvar_gripper zelvar_robot_states_broadcaster gpio_controller zelvar_jmk_examples zelvar_system_tests"
)
# ThreadSanitizer sees a race only where both sides are built with it: the ROS libraries under the hardware plug-in
# and the gripper (the controller manager, rclcpp and the others that start or share threads) are built with it too,
# without their tests; the message packages carry no threads and come from the plain build.
interfaces=()
for xml in $(find . -name package.xml -not -path './build*' -not -path './install*' -not -path './log*'); do
  grep -q 'rosidl_generate_interfaces' "$(dirname "$xml")/CMakeLists.txt" 2>/dev/null &&
    interfaces+=("$(sed -n 's:.*<name>\(.*\)</name>.*:\1:p' "$xml" | head -n 1)")
done
thread_groups=(
  "zelvar_jmk zelvar_jmk_sim"
  "libraries:--packages-up-to zelvar_hardware zelvar_gripper --packages-skip zelvar_jmk zelvar_jmk_sim zelvar_hardware zelvar_gripper ${interfaces[*]}"
  "zelvar_hardware zelvar_gripper"
)
san_rc=0
folders=(build)
# Runs the groups of one sanitizer ($1) in order while the budget lasts; adds what each group built to `folders`.
sanitizer_pass() {
  local san="$1" group name left rc cut package broken_build tested=() broken=() skipped=()
  shift
  for group in "$@"; do
    name="$group"
    [ "${group#libraries:}" != "$group" ] && name="(the ROS libraries under them)"
    left=$((${ZELVAR_TEST_BUDGET:-5100} - ($(date +%s) - started)))
    if [ "$left" -le "${ZELVAR_SANITIZE_MIN_LEFT:-300}" ] || [ ${#skipped[@]} -gt 0 ]; then
      skipped+=("$name")
      continue
    fi
    if [ "${group#libraries:}" != "$group" ]; then
      # shellcheck disable=SC2086
      ZELVAR_SANITIZE_BUILD_ONLY=1 ZELVAR_SANITIZE_BUDGET="$left" step inf bash scripts/sanitize.sh "$san" \
        ${group#libraries:}
      rc=$?
      # A library whose build failed counts with the report sanitize.sh wrote for it (also when the budget stopped
      # the build later); the libraries' own tests are not run.
      built=$(/usr/bin/python3 scripts/failed_builds.py --built "log_${san}/latest_build")
      folders+=("build_${san}:${built:+${built},}sanitize_build")
      [ $rc -ne 0 ] && [ $rc -ne 124 ] && broken+=("$name")
    else
      # shellcheck disable=SC2086
      ZELVAR_SANITIZE_BUDGET="$left" step inf bash scripts/sanitize.sh "$san" --packages-select $group
      rc=$?
      folders+=("build_${san}:${group// /,}")
      # A group whose build failed was not tested (sanitize.sh wrote a report for each package that failed).
      broken_build=0
      for package in $group; do
        [ -f "build_${san}/${package}/test_results/${package}/sanitize_build.gtest.xml" ] && broken_build=1
      done
      if [ $broken_build -eq 1 ]; then
        broken+=("$group")
      else
        tested+=($group)
      fi
    fi
    if [ $rc -eq 124 ]; then
      skipped+=("(the rest of) $name")
      continue
    fi
    [ $rc -ne 0 ] && san_rc=1
    # A group the budget stopped (sanitize.sh said where) counts with the tests that ran to their end; the others
    # of the ctest runs it stopped (stopped during their run or never started) are named, and the later groups are
    # left out.
    if [ $((${ZELVAR_TEST_BUDGET:-5100} - ($(date +%s) - started))) -le 0 ]; then
      cut=""
      [ "${group#libraries:}" = "$group" ] &&
        cut=$(/usr/bin/python3 scripts/summarize_tests.py --left-out "build_${san}:${group// /,}")
      skipped+=("(the rest of) $name${cut:+ (not run to their end: ${cut})}")
    fi
  done
  echo "sanitizer pass (${san}): tested ${tested[*]:-nothing}"
  [ ${#broken[@]} -gt 0 ] &&
    echo "sanitizer pass (${san}): build failed: $(printf '%s; ' "${broken[@]}" | sed 's/; $//')"
  [ ${#skipped[@]} -gt 0 ] &&
    echo "sanitizer pass (${san}): left out by the time budget: $(printf '%s; ' "${skipped[@]}" | sed 's/; $//')"
  return 0
}
if [ "${ZELVAR_SANITIZE_PASS:-1}" != "0" ]; then
  sanitizer_pass address "${address_groups[@]}"
  sanitizer_pass thread "${thread_groups[@]}"
fi

ccache_report
echo "--- all runs"
/usr/bin/python3 scripts/summarize_tests.py "${folders[@]}"
summary_rc=$?
[ $summary_rc -eq 0 ] && [ $test_rc -eq 0 ] && [ $fuzz_rc -eq 0 ] && [ $scripts_rc -eq 0 ] && [ $san_rc -eq 0 ]
