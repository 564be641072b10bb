#!/usr/bin/env bash
# Builds what is missing, starts the ROS 2 stack on the simulated robot in a private network namespace (loopback
# only), shows what it publishes (a few samples of each topic), what a digital output, a joint command, a MoveL
# request and a gripper goal do, then ends every process with SIGINT and ends by itself.
#   bash scripts/run_stack.sh
# ZELVAR_BUILD_BASE / ZELVAR_INSTALL_BASE choose other build and install folders (default build, install).
set -uo pipefail
cd "$(dirname "$0")/.."
build_base="${ZELVAR_BUILD_BASE:-build}"
install_base="${ZELVAR_INSTALL_BASE:-install}"

bash scripts/setup.sh || exit 1
# ament's helpers are Debian's python3 modules: use the system interpreter whatever else is on the PATH.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:${PATH}"
export MAKEFLAGS="${MAKEFLAGS:--j$(nproc)}"
# shellcheck source=scripts/ccache.sh
. scripts/ccache.sh

# The ROS programs talk over DDS: without a private network namespace they would reach the host's networks.
if ! bash zelvar_jmk/test/netns_run.sh true 2>/dev/null; then
  echo "run_stack: this system refuses a private network namespace (unshare -n / unshare -rn); not starting" >&2
  exit 1
fi

echo "Building the SDK, the simulated robot, the ROS 2 packages and the stack's checker (first time: a while) ..."
colcon build --build-base "$build_base" --install-base "$install_base" \
  --packages-up-to zelvar_system_tests --event-handlers console_direct- console_cohesion- \
  --cmake-args -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DPYTHON_EXECUTABLE=/usr/bin/python3 -DBUILD_TESTING=OFF -DZELVAR_SANITIZER= "${cache_cmake_args[@]}" \
  >/dev/null 2>&1 || {
  echo "run_stack: build failed (see log/latest_build)" >&2
  exit 1
}

# The workspace's environment: programs, libraries, plug-in index.
set +u
# shellcheck disable=SC1091
. "$install_base/setup.bash"
set -u
session="$(cd "$install_base" && pwd)/zelvar_system_tests/lib/zelvar_system_tests/stack_session.sh"
exec bash zelvar_jmk/test/netns_run.sh bash "$session" --show
