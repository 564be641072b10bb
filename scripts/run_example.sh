#!/usr/bin/env bash
# Builds what is missing, starts the simulated robot and the example program hello_robot against it, prints what
# the program sees and ends by itself. Both sides use only the loopback interface; they run inside a private
# network namespace when the system allows one, so no DDS traffic leaves this machine.
#   bash scripts/run_example.sh [serial number]
# ZELVAR_BUILD_BASE / ZELVAR_INSTALL_BASE choose other build and install folders (default build, install).
set -uo pipefail
cd "$(dirname "$0")/.."
serial="${1:-Tavin4-000123}"
build_base="${ZELVAR_BUILD_BASE:-build}"
install_base="${ZELVAR_INSTALL_BASE:-install}"

bash scripts/setup.sh || exit 1
# ament's helpers are Debian's python3 modules: use the system interpreter whatever else is on the PATH.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:${PATH}"
export MAKEFLAGS="-j$(nproc)"
# shellcheck source=scripts/ccache.sh
. scripts/ccache.sh
# The test command's folders and compile options, so neither rebuilds the other's libraries; no tests here.
echo "Building the SDK, the simulated robot and the example (first time: several minutes) ..."
colcon build --build-base "$build_base" --install-base "$install_base" \
  --packages-up-to zelvar_jmk_sim zelvar_jmk_examples --event-handlers console_direct- console_cohesion- \
  --cmake-args -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DPYTHON_EXECUTABLE=/usr/bin/python3 -DBUILD_TESTING=OFF -DZELVAR_SANITIZER= "${cache_cmake_args[@]}" \
  >/dev/null || {
  echo "run_example: build failed (see log/latest_build)" >&2
  exit 1
}

install_dir="$(cd "$install_base" && pwd)"
sim="$install_dir/zelvar_jmk_sim/bin/zelvar_jmk_sim"
example="$install_dir/zelvar_jmk_examples/bin/hello_robot"

# Starts the simulated robot, waits for its ready line, runs the example, then stops the robot.
session='
sim=$1; example=$2; serial=$3
fifo=$(mktemp -u) && mkfifo "$fifo" || exit 1
"$sim" --serial "$serial" --whitelist 127.0.0.1 >"$fifo" &
sim_pid=$!
ready=0
exec 3<"$fifo"
rm -f "$fifo"
while IFS= read -r -t 20 line <&3; do
  echo "[simulated robot] $line"
  case "$line" in *ready*) ready=1; break ;; esac
done
if [ $ready -ne 1 ]; then
  echo "run_example: the simulated robot did not start" >&2
  kill "$sim_pid" 2>/dev/null
  exit 1
fi
timeout 60 "$example" "$serial" 127.0.0.1
rc=$?
kill -TERM "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
exit $rc
'

if bash zelvar_jmk/test/netns_run.sh true 2>/dev/null; then
  exec bash zelvar_jmk/test/netns_run.sh bash -c "$session" run_example "$sim" "$example" "$serial"
fi
echo "run_example: no private network namespace here; running on the host, loopback only" >&2
exec bash -c "$session" run_example "$sim" "$example" "$serial"
