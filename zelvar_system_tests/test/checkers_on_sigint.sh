#!/usr/bin/env bash
# The checker programs end cleanly on SIGINT at any point: while they start (node, entities, executor), while
# they wait for a topic or a service, between two spins. Each runs without a stack (nothing answers it) and gets
# SIGINT after a delay that sweeps its start-up and first waits in steps of 10 ms. Every run must end by itself
# within 20 s with exit code 0 or 1 (a check that passed or failed), or be ended by the SIGINT itself before ROS
# took the signal over (130); never an abort (134) or another signal.
# The gripper programs likewise, several at once (each start is slow: the gripper's robot API searches for a robot
# that is not there): zelvar_gripper_node must end with 0 and its line "ROS was shut down during the gripper
# start-up", await_gripper_ready with 1 (an outside shutdown; 2 would be a refused parameter), or either with 130.
# Needs the workspace's environment (. install/setup.bash) and a private network namespace
# (zelvar_jmk/test/netns_run.sh).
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
gripper_node=$(find_installed lib/zelvar_gripper/zelvar_gripper_node) || exit 1
await_gripper_ready=$(find_installed lib/zelvar_gripper/await_gripper_ready) || exit 1
last=${1:-400}
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvar_${session}.XXXXXX") || exit 1
: >"$work/robot.log"  # a robot that reports nothing

failed=0
runs=0
waited=0
status=0
# finish <pid> <what>: waits until the program has ended, at most until `waited` (tenths of a second, counted from
# the caller's SIGINT) reaches 200, and sets `status` to its exit code; one still running then is killed, said
# FAILED and given status -1.
finish() {
  local pid=$1 what=$2
  while kill -0 "$pid" 2>/dev/null && [ $waited -lt 200 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  runs=$((runs + 1))
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    say "FAILED: $what: still running 20 s later"
    failed=1
    status=-1
    return
  fi
  wait "$pid"
  status=$?
}

# run_once <delay ms> <name> <program> <args...>
run_once() {
  local delay=$1 name=$2
  shift 2
  "$@" >"$work/$name.log" 2>&1 &
  local pid=$!
  sleep "$(printf '0.%03d' "$delay")"
  kill -INT "$pid" 2>/dev/null
  waited=0
  finish "$pid" "$name, SIGINT after $delay ms"
  case $status in
    -1 | 0 | 1 | 130) ;;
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

# The gripper programs: a batch of runs started together, each given SIGINT at its own delay after its start.
# judge_gripper <name> <exit code> <log>
judge_gripper() {
  local name=$1 status=$2 log=$3
  case "$name:$status" in
    zelvar_gripper_node:0)
      grep -q "ROS was shut down during the gripper start-up" "$log" && return 0 ;;
    zelvar_gripper_node:1)
      # Under AddressSanitizer, the leak check at exit stops every thread from a tracer task of its own, which
      # now and then crashes itself (about once in a few hundred runs of a batch). The program had ended cleanly:
      # its line is there, and the exit code is the leak checker's.
      if grep -q "ROS was shut down during the gripper start-up" "$log" &&
        grep -q "^Tracer caught signal 11" "$log" && grep -q "LeakSanitizer has encountered a fatal error" "$log"
      then
        say "note: $name ended cleanly, then LeakSanitizer's own tracer crashed at exit (not counted as a failure)"
        return 0
      fi ;;
    zelvar_gripper_node:130 | await_gripper_ready:1 | await_gripper_ready:130)
      return 0 ;;
  esac
  return 1
}
# run_batch <delay ms>...: one zelvar_gripper_node and one await_gripper_ready per delay.
run_batch() {
  local delay i log elapsed=0
  local names=() pids=() delays=()
  for delay in "$@"; do
    for name in zelvar_gripper_node await_gripper_ready; do
      if [ $name = zelvar_gripper_node ]; then
        "$gripper_node" --ros-args -p robot_sn:=Tavin4-000123 -p gripper_name:=gripper \
          -p "gripper_joint_names:=[finger_joint]" >"$work/$name.$delay.log" 2>&1 &
      else
        "$await_gripper_ready" --ros-args -p timeout_sec:=30.0 >"$work/$name.$delay.log" 2>&1 &
      fi
      pids+=($!)
      names+=("$name")
      delays+=("$delay")
    done
  done
  # The delays ascend: each SIGINT goes out once its delay has passed since the batch started.
  for i in "${!pids[@]}"; do
    if [ "${delays[$i]}" -gt $elapsed ]; then
      sleep "$(printf '%d.%03d' $(((delays[i] - elapsed) / 1000)) $(((delays[i] - elapsed) % 1000)))"
      elapsed=${delays[$i]}
    fi
    kill -INT "${pids[$i]}" 2>/dev/null
  done
  waited=0
  for i in "${!pids[@]}"; do
    log="$work/${names[$i]}.${delays[$i]}.log"
    finish "${pids[$i]}" "${names[$i]}, SIGINT after ${delays[$i]} ms"
    if [ $status -ne -1 ] && ! judge_gripper "${names[$i]}" $status "$log"; then
      say "FAILED: ${names[$i]}, SIGINT after ${delays[$i]} ms: exit code $status"
      tail -n 5 "$log"
      failed=1
    fi
  done
}
batch=()
for delay in $(seq 0 20 "$last"); do
  batch+=("$delay")
  if [ ${#batch[@]} -eq 7 ]; then
    run_batch "${batch[@]}"
    batch=()
  fi
done
[ ${#batch[@]} -gt 0 ] && run_batch "${batch[@]}"

if [ $failed -ne 0 ]; then
  say "a program did not end cleanly on SIGINT (logs in $work)"
  exit 1
fi
say "$runs runs, each ended cleanly on SIGINT"
rm -rf "$work"
exit 0
