#!/usr/bin/env bash
# The checker programs end cleanly on SIGINT at any point: while they start (node, entities, executor), while
# they wait for a topic or a service, between two spins. Each runs without a stack (nothing answers it) and gets
# SIGINT after a delay that sweeps its start-up and first waits in steps of 10 ms. Every run must end by itself
# within 20 s with exit code 0 or 1 (a check that passed or failed), or be ended by the SIGINT itself before ROS
# took the signal over (130); never an abort (134) or another signal. Needs the workspace's environment
# (. install/setup.bash) and a private network namespace (zelvar_jmk/test/netns_run.sh).
#   checkers_on_sigint.sh [LAST_DELAY_MS]   (default 400)
set -u
set -m  # background programs keep SIGINT
session=checkers_on_sigint
say() { printf '[%s] %s\n' "$session" "$*"; }
find_installed() {
  local prefix
  local IFS=:
  for prefix in ${AMENT_PREFIX_PATH:-} ${CMAKE_PREFIX_PATH:-}; do
    if [ -e "$prefix/$1" ]; then
      printf '%s\n' "$prefix/$1"
      return 0
    fi
  done
  echo "$session: $1 not found in the install space (source install/setup.bash first)" >&2
  return 1
}
stack_checker=$(find_installed lib/zelvar_system_tests/stack_checker) || exit 1
way_back_checker=$(find_installed lib/zelvar_system_tests/way_back_checker) || exit 1
last=${1:-400}
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvar_${session}.XXXXXX") || exit 1
: >"$work/robot.log"  # a robot that reports nothing

failed=0
runs=0
# run_once <delay ms> <name> <program> <args...>
run_once() {
  local delay=$1 name=$2 waited=0 status
  shift 2
  "$@" >"$work/$name.log" 2>&1 &
  local pid=$!
  sleep "$(printf '0.%03d' "$delay")"
  kill -INT "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null && [ $waited -lt 200 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  runs=$((runs + 1))
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    say "FAILED: $name, SIGINT after $delay ms: still running 20 s later"
    failed=1
    return
  fi
  wait "$pid"
  status=$?
  case $status in
    0 | 1 | 130) ;;
    *)
      say "FAILED: $name, SIGINT after $delay ms: exit code $status"
      tail -n 5 "$work/$name.log"
      failed=1
      ;;
  esac
}

for delay in $(seq 0 10 "$last"); do
  run_once "$delay" stack_checker "$stack_checker" --sim-output "$work/robot.log" --movel-dir "$work"
  run_once "$delay" way_back_checker_drive "$way_back_checker" drive --sim-output "$work/robot.log"
  run_once "$delay" way_back_checker_lost "$way_back_checker" lost --sim-output "$work/robot.log"
done
if [ $failed -ne 0 ]; then
  say "a checker did not end cleanly on SIGINT (logs in $work)"
  exit 1
fi
say "$runs runs, each ended cleanly on SIGINT"
rm -rf "$work"
exit 0
