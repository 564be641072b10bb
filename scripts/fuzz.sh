#!/usr/bin/env bash
# Builds the libFuzzer targets of the SDK (a clang build of their own under <build base>/zelvar_jmk_fuzz) and runs
# each for SECONDS (default 2) from the seed corpus in zelvar_jmk/fuzz/corpus, as ctest tests.
#   bash scripts/fuzz.sh            # the short run that scripts/test.sh makes
#   bash scripts/fuzz.sh 600        # ten minutes per target
#   bash scripts/fuzz.sh 60 fuzz_param_text   # only the targets whose names match the ctest pattern
# Options: --build-base DIR (default build). Failing inputs are written to <build>/artifacts/; add each one as a
# regression test of the normal suite before fixing it.
set -uo pipefail
cd "$(dirname "$0")/.."
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:${PATH}"

base=build
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-base) base="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
seconds="${args[0]:-2}"
pattern="${args[1]:-}"
dir="${base}/zelvar_jmk_fuzz"
jobs=$(nproc)

# Results of an earlier run must not be counted again.
rm -rf "${dir}/Testing" "${dir}/test_results"

fail_build() {
  mkdir -p "${dir}/test_results/zelvar_jmk_fuzz"
  cat > "${dir}/test_results/zelvar_jmk_fuzz/fuzz_build.gtest.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<testsuites><testsuite name="fuzz" tests="1" failures="1"><testcase name="build"><failure message="$1"/></testcase></testsuite></testsuites>
XML
  echo "fuzz: $1" >&2
  exit 1
}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S zelvar_jmk/fuzz -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DZELVAR_FUZZ_SECONDS=${seconds}" "${launcher[@]}" >/dev/null ||
  fail_build "configuration failed (is clang installed?)"
cmake --build "$dir" -j "$jobs" >"${dir}/build.log" 2>&1 || { tail -n 40 "${dir}/build.log"; fail_build "build failed"; }

select=()
[ -n "$pattern" ] && select=(-R "$pattern")
ctest --test-dir "$dir" -T Test --no-compress-output -j "$jobs" --output-on-failure "${select[@]}"
