#!/usr/bin/env bash
# Installs what is missing, builds the whole workspace and runs every test, then builds the project's own packages
# once more under AddressSanitizer + UndefinedBehaviorSanitizer and runs their tests again; the last line sums the
# results of both runs.
#   ZELVAR_SANITIZE_PASS=0 bash scripts/test.sh   # the plain run only
# ZELVAR_TEST_BUDGET (seconds, default 5100) bounds the whole command: the sanitizer run gets what the plain run
# left of it, so that a small machine still finishes in time (scripts/sanitize.sh says when it stopped early).
# Whole-workspace sanitizer runs: scripts/sanitize.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
bash scripts/setup.sh || { echo "0 passed, 1 failed"; exit 1; }

# ament's helpers are Debian's python3 modules: use the system interpreter whatever else is on the PATH.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:${PATH}"
jobs=$(nproc)
export MAKEFLAGS="-j${jobs}"
# shellcheck source=scripts/ccache.sh
. scripts/ccache.sh
ccache_start

colcon build --event-handlers console_direct- console_cohesion+ \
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
bash zelvar_jmk/test/netns_run.sh colcon test --event-handlers console_direct- console_cohesion+ \
  --return-code-on-test-failure --ctest-args -j "${jobs}" --output-on-failure
test_rc=$?

# The fuzz targets (a clang build of their own), a few seconds each; their results join the sums below.
bash scripts/fuzz.sh --build-base build --install-base install
fuzz_rc=$?

# The project's packages once more under AddressSanitizer + UBSan, over the plain build's messages and libraries;
# the controller manager's program joins them, since it loads the hardware plug-in.
sanitized=(zelvar_jmk zelvar_jmk_sim zelvar_jmk_examples zelvar_hardware zelvar_gripper
  zelvar_robot_states_broadcaster gpio_controller controller_manager zelvar_system_tests)
san_rc=0
folders=(build)
if [ "${ZELVAR_SANITIZE_PASS:-1}" != "0" ]; then
  left=$((${ZELVAR_TEST_BUDGET:-5100} - ($(date +%s) - started)))
  if [ "$left" -gt 300 ]; then
    ZELVAR_SANITIZE_BUDGET="$left" bash scripts/sanitize.sh address --packages-select "${sanitized[@]}"
    san_rc=$?
    folders+=("build_address:$(IFS=,; echo "${sanitized[*]}")")
  else
    echo "sanitizer run left out: ${left} s of the time budget left"
  fi
fi

ccache_report
echo "--- all runs"
/usr/bin/python3 scripts/summarize_tests.py "${folders[@]}"
summary_rc=$?
[ $summary_rc -eq 0 ] && [ $test_rc -eq 0 ] && [ $fuzz_rc -eq 0 ] && [ $san_rc -eq 0 ]
