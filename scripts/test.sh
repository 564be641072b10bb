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

colcon --log-base "log${suffix}" build "${dirs[@]}" --event-handlers console_direct- console_cohesion+ \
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
  --event-handlers console_direct- console_cohesion+ --return-code-on-test-failure \
  --ctest-args -j "${jobs}" --output-on-failure
test_rc=$?

# The fuzz targets (a clang build of their own), a few seconds each; their results join the sums below. A sanitizer
# run leaves them out: they are built with AddressSanitizer and UndefinedBehaviorSanitizer anyway.
fuzz_rc=0
if [ -z "$san" ]; then
  bash scripts/fuzz.sh --build-base "build${suffix}"
  fuzz_rc=$?
fi

/usr/bin/python3 scripts/summarize_tests.py "build${suffix}"
summary_rc=$?
[ $summary_rc -eq 0 ] && [ $test_rc -eq 0 ] && [ $fuzz_rc -eq 0 ]
