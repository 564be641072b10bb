#!/usr/bin/env bash
# Installs what is missing, builds the whole workspace and runs every test; the last line sums the results.
#   ZELVAR_SANITIZER=address  bash scripts/test.sh   # AddressSanitizer + UndefinedBehaviorSanitizer build
#   ZELVAR_SANITIZER=thread   bash scripts/test.sh   # ThreadSanitizer build
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || { echo "0 passed, 1 failed"; exit 1; }

# ament's helpers are Debian's python3 modules: use the system interpreter whatever else is on the PATH.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:${PATH}"
jobs=$(nproc)
export MAKEFLAGS="-j${jobs}"

san="${ZELVAR_SANITIZER:-}"
suffix=""
[ -n "$san" ] && suffix="_${san}"
dirs=(--build-base "build${suffix}" --install-base "install${suffix}")

colcon --log-base "log${suffix}" build "${dirs[@]}" --event-handlers console_direct- console_cohesion+ status- \
  --cmake-args -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DPYTHON_EXECUTABLE=/usr/bin/python3 -DBUILD_TESTING=ON "-DZELVAR_SANITIZER=${san}"
build_rc=$?
if [ $build_rc -ne 0 ]; then
  echo "build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

# Every test process runs inside a private network namespace (each SDK test in one of its own as well):
# no DDS traffic leaves this machine.
bash zelvar_jmk/test/netns_run.sh colcon --log-base "log${suffix}" test "${dirs[@]}" \
  --event-handlers console_direct- console_cohesion+ status- --return-code-on-test-failure \
  --ctest-args -j "${jobs}" --output-on-failure
test_rc=$?

result=$(colcon test-result --test-result-base "build${suffix}" --all 2>/dev/null)
echo "$result" | grep -v -E '^build' | tail -n 40
summary=$(echo "$result" | grep -E '^Summary:' | tail -n 1)
total=$(echo "$summary" | sed -n 's/^Summary: \([0-9]*\) tests.*/\1/p')
errors=$(echo "$summary" | sed -n 's/.* \([0-9]*\) errors\{0,1\},.*/\1/p')
failures=$(echo "$summary" | sed -n 's/.* \([0-9]*\) failures\{0,1\},.*/\1/p')
skipped=$(echo "$summary" | sed -n 's/.* \([0-9]*\) skipped.*/\1/p')
total=${total:-0}; errors=${errors:-0}; failures=${failures:-0}; skipped=${skipped:-0}
failed=$((errors + failures))
passed=$((total - failed - skipped))
if [ $test_rc -ne 0 ] && [ $failed -eq 0 ]; then
  # a test process that died before writing its report still fails the run
  failed=1
fi
echo "${passed} passed, ${failed} failed, ${skipped} skipped"
[ $failed -eq 0 ] && [ $total -gt 0 ]
