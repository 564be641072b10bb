#!/usr/bin/env bash
# Starts the ROS 2 stack on the simulated robot, checks it from another process, then ends every process with
# SIGINT and checks that each one exits cleanly. Needs the workspace's environment (. install/setup.bash) and a
# network where only loopback leads anywhere (run it through zelvar_jmk/test/netns_run.sh).
#   stack_session.sh [--show]     --show: print samples of each topic and what each step did
# Order: simulated robot (arm and gripper) -> ros2_control_node with zelvar_hardware's example robot description
# and controller parameters -> spawner: robot-states broadcaster and GPIO controller -> zelvar_gripper_node ->
# await_gripper_ready -> spawner: joint position controller -> stack_checker. The gripper's start-up switches the
# robot's tool, which needs the arm in IDLE, so the joint controller (which switches the arm to joint position
# control) starts only once the gripper is ready.
# Exit code 0 when every step, check and exit status was as expected, 1 otherwise. The logs of every program stay
# in a temporary folder after a failure, or always with ZELVAR_STACK_KEEP_LOGS=1.
set -u
# Job control: programs started in the background keep SIGINT (a script without it starts them with SIGINT ignored).
set -m
show=()
[ "${1:-}" = "--show" ] && show=(--show)
serial="Tavin4-000123"
controller_type="${ZELVAR_FORWARD_CONTROLLER_TYPE:-zelvar_system_tests/ForwardCommandController}"

say() { printf '[stack] %s\n' "$*"; }

# A file of the install space: the first prefix on AMENT_PREFIX_PATH / CMAKE_PREFIX_PATH that has it.
find_installed() {
  local prefix
  local IFS=:
  for prefix in ${AMENT_PREFIX_PATH:-} ${CMAKE_PREFIX_PATH:-}; do
    if [ -e "$prefix/$1" ]; then
      printf '%s\n' "$prefix/$1"
      return 0
    fi
  done
  echo "stack_session: $1 not found in the install space (source install/setup.bash first)" >&2
  return 1
}

sim=$(find_installed bin/zelvar_jmk_sim) || exit 1
control_node=$(find_installed lib/controller_manager/ros2_control_node) || exit 1
spawner=$(find_installed lib/controller_manager/spawner) || exit 1
gripper_node=$(find_installed lib/zelvar_gripper/zelvar_gripper_node) || exit 1
await_ready=$(find_installed lib/zelvar_gripper/await_gripper_ready) || exit 1
checker=$(find_installed lib/zelvar_system_tests/stack_checker) || exit 1
urdf=$(find_installed share/zelvar_hardware/description/urdf/zelvar_arm.urdf) || exit 1
controllers=$(find_installed share/zelvar_hardware/bringup/config/zelvar_controllers.yaml) || exit 1
forward=$(find_installed share/zelvar_system_tests/config/forward_position_controller.yaml) || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvar_stack.XXXXXX") || exit 1
mkdir -m 700 "$work/movel"
failed=0
pids=()
names=()

fail() {
  say "FAILED: $*"
  failed=1
}

# Prints the tail of each log, for a failure.
show_logs() {
  local f
  for f in "$work"/*.log; do
    echo "----- $(basename "$f") (last 30 lines)"
    tail -n 30 "$f"
  done
}

# start <name> <program> <args...>: runs it in the background with its output in <name>.log.
start() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
}

# stop_all: SIGINT to each process still running, newest first, then its exit status must be 0.
stop_all() {
  local i pid status waited
  for i in $(printf '%s\n' "${!pids[@]}" | sort -rn); do
    pid=${pids[$i]}
    kill -INT "$pid" 2>/dev/null
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt 200 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      fail "${names[$i]} did not end within 20 s of SIGINT"
      continue
    fi
    wait "$pid"
    status=$?
    if [ $status -eq 0 ]; then
      say "${names[$i]} ended on SIGINT with exit code 0"
    else
      fail "${names[$i]} ended on SIGINT with exit code $status"
    fi
  done
  pids=()
}

finish() {
  stop_all
  if [ $failed -ne 0 ]; then
    show_logs
    say "result: FAILED (logs in $work)"
    exit 1
  fi
  if [ -n "${ZELVAR_STACK_KEEP_LOGS:-}" ]; then
    say "result: every step passed (logs in $work)"
  else
    say "result: every step passed"
    rm -rf "$work"
  fi
  exit 0
}
trap 'fail "interrupted"; finish' INT TERM

# explain_early_end <name>: what a program that ended early said about why. ros2_control_node ends at start-up
# (an uncaught exception, exit code 134) when a hardware component fails there: the component and the plug-in's
# FATAL lines say which and why.
explain_early_end() {
  local log="$work/$1.log" why
  [ -f "$log" ] || return 0
  why=$(grep -E -e "failed to initialize|Failed to initialize hardware|Failed to set the initial state" \
    -e "\[FATAL\]|what\(\)" "$log" | head -n 12)
  [ -n "$why" ] || return 0
  say "$1 said why (a hardware component that fails at start-up ends the controller manager):"
  printf '%s\n' "$why" | sed -e "s/^/[stack]   $1: /"
}

# run <name> <seconds> <program> <args...>: a step that must end with exit code 0 within the bound, while every
# process started so far keeps running (a program that ended ends the step too).
run() {
  local name=$1 bound=$2
  shift 2
  timeout -s INT -k 5 "$bound" "$@" >"$work/$name.log" 2>&1 &
  local step=$! i pid status
  while kill -0 "$step" 2>/dev/null; do
    for i in "${!pids[@]}"; do
      pid=${pids[$i]}
      if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        fail "${names[$i]} ended early with exit code $? (during $name)"
        explain_early_end "${names[$i]}"
        unset "pids[$i]"
        kill -INT "$step" 2>/dev/null
      fi
    done
    sleep 0.2
  done
  wait "$step"
  status=$?
  if [ $status -ne 0 ]; then
    fail "$name ended with exit code $status"
    return 1
  fi
  [ $failed -eq 0 ] || return 1
  say "$name: done"
}

# 1. The simulated robot, serving the gripper too and reporting what it does every 50 ms.
start simulated_robot "$sim" --serial "$serial" --whitelist 127.0.0.1 --peripherals --report 50
for _ in $(seq 200); do
  grep -q ready "$work/simulated_robot.log" && break
  sleep 0.1
done
grep -q ready "$work/simulated_robot.log" || { fail "the simulated robot did not start"; finish; }
say "$(grep -m1 ready "$work/simulated_robot.log")"

# 2. The controller manager with the example robot description; its hardware reaches the robot over loopback and
# takes MoveL requests in a folder of this session.
sed -e "s#</hardware>#  <param name=\"network_interface\">lo</param>\n      <param name=\"movel_dir\">$work/movel</param>\n    </hardware>#" \
  "$urdf" >"$work/robot.urdf"
{
  printf 'controller_manager:\n  ros__parameters:\n    robot_description: |\n'
  sed -e 's/^/      /' "$work/robot.urdf"
} >"$work/robot_description.yaml"
start ros2_control_node "$control_node" --ros-args --params-file "$controllers" \
  --params-file "$work/robot_description.yaml"
say "ros2_control_node started with $(basename "$urdf") and $(basename "$controllers")"

# 3. Broadcaster and GPIO controller: neither switches the arm's mode.
run spawner_broadcasters 90 "$spawner" zelvar_robot_states_broadcaster gpio_controller -c /controller_manager \
  --controller-manager-timeout 60 || finish

# 4. The gripper component, then its readiness (start-up includes a 10 s pause). Its SDK instance is a lite one:
# the hardware plug-in's full instance already keeps the connection to the robot and has enabled it.
start zelvar_gripper_node "$gripper_node" --ros-args -p robot_sn:="$serial" -p gripper_name:=Zelvar-Gripper \
  -p "gripper_joint_names:=[${serial}_finger_joint]" -p use_lite_jmk:=true
run await_gripper_ready 70 "$await_ready" --ros-args -p timeout_sec:=60.0 || finish

# 5. The joint position controller, now that the gripper's start-up is over.
run spawner_forward_position_controller 60 "$spawner" forward_position_controller -c /controller_manager \
  -t "$controller_type" -p "$forward" --controller-manager-timeout 30 || finish

# 6. The checks, from a process of their own.
say "checking from another process:"
timeout -s INT -k 5 120 "$checker" --sim-output "$work/simulated_robot.log" --movel-dir "$work/movel" \
  --serial "$serial" "${show[@]}" 2>"$work/stack_checker.log"
status=$?
[ $status -eq 0 ] || fail "stack_checker ended with exit code $status"

# 7. SIGINT ends every process cleanly.
finish
