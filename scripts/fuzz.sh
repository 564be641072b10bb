#!/usr/bin/env bash
# Builds the libFuzzer targets (each fuzz project a clang build of its own under <build base>/<project>) and runs
# each target for SECONDS (default 2) from its seed corpus in <package>/fuzz/corpus, as ctest tests.
#   bash scripts/fuzz.sh            # the short run that scripts/test.sh makes
#   bash scripts/fuzz.sh 600        # ten minutes per target
#   bash scripts/fuzz.sh 60 fuzz_param_text   # only the targets whose names match the ctest pattern
# Options: --build-base DIR (default build), --install-base DIR (default install: the built workspace, which the
# ROS projects link against). Failing inputs are written to <build>/artifacts/; add each one as a regression test
# of the normal suite before fixing it.
set -uo pipefail
cd "$(dirname "$0")/.."
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:${PATH}"

# <source folder>:<build folder name>
projects=(
  zelvar_jmk/fuzz:zelvar_jmk_fuzz
  zelvar_hardware/fuzz:zelvar_hardware_fuzz
  ros2_standin/hardware_interface/fuzz:hardware_interface_fuzz
  ros2_standin/rclcpp/fuzz:rclcpp_fuzz
)

base=build
install=install
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-base) base="$2"; shift 2 ;;
    --install-base) install="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
seconds="${args[0]:-2}"
pattern="${args[1]:-}"
jobs=$(nproc)

# The installed packages of the workspace, for the projects that find ROS packages.
prefix_path=""
if [ -d "$install" ]; then
  for p in "$(cd "$install" && pwd)"/*/; do
    prefix_path="${prefix_path:+${prefix_path};}${p%/}"
  done
fi

# shellcheck source=scripts/ccache.sh
. scripts/ccache.sh
select=()
[ -n "$pattern" ] && select=(-R "$pattern")

rc=0
for entry in "${projects[@]}"; do
  source_dir="${entry%%:*}"
  dir="${base}/${entry##*:}"
  # Results of an earlier run must not be counted again.
  rm -rf "${dir}/Testing" "${dir}/test_results"
  mkdir -p "$dir"

  fail_build() {
    mkdir -p "${dir}/test_results/${entry##*:}"
    cat > "${dir}/test_results/${entry##*:}/fuzz_build.gtest.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<testsuites><testsuite name="fuzz" tests="1" failures="1"><testcase name="build"><failure message="$1"/></testcase></testsuite></testsuites>
XML
    echo "fuzz (${source_dir}): $1" >&2
    rc=1
  }

  if ! cmake -S "$source_dir" -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DZELVAR_FUZZ_SECONDS=${seconds}" "-DCMAKE_PREFIX_PATH=${prefix_path}" \
    "${cache_cmake_args[@]}" >"${dir}/configure.log" 2>&1; then
    tail -n 20 "${dir}/configure.log"
    fail_build "configuration failed (is clang installed, is the workspace built?)"
    continue
  fi
  if ! cmake --build "$dir" -j "$jobs" >"${dir}/build.log" 2>&1; then
    tail -n 40 "${dir}/build.log"
    fail_build "build failed"
    continue
  fi
  ctest --test-dir "$dir" -T Test --no-compress-output -j "$jobs" --output-on-failure "${select[@]}" || rc=1
done
exit $rc
