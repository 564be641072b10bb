# Shared by the session scripts: where the programs are, the session's folder and processes, steps that must
# succeed while every process keeps running, and the end of the session (SIGINT to each process, exit codes
# checked). Sourced after `set -u` and `set -m`; the sourcing script sets `session` (a short name for its folder).

say() { printf '[%s] %s\n' "$session" "$*"; }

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
  echo "$session: $1 not found in the install space (source install/setup.bash first)" >&2
  return 1
}

serial="Tavin4-000123"
controller_type="${ZELVAR_FORWARD_CONTROLLER_TYPE:-zelvar_system_tests/ForwardCommandController}"
sim=$(find_installed bin/zelvar_jmk_sim) || exit 1
control_node=$(find_installed lib/controller_manager/ros2_control_node) || exit 1
spawner=$(find_installed lib/controller_manager/spawner) || exit 1
urdf=$(find_installed share/zelvar_hardware/description/urdf/zelvar_arm.urdf) || exit 1
controllers=$(find_installed share/zelvar_hardware/bringup/config/zelvar_controllers.yaml) || exit 1
forward=$(find_installed share/zelvar_system_tests/config/forward_position_controller.yaml) || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvar_${session}.XXXXXX") || exit 1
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

# interrupt <index>: SIGINT to that process of the session, then its exit status must be 0 (within 20 s).
interrupt() {
  local i=$1 pid=${pids[$1]} status waited=0
  kill -INT "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null && [ $waited -lt 200 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    fail "${names[$i]} did not end within 20 s of SIGINT"
    return
  fi
  wait "$pid"
  status=$?
  if [ $status -eq 0 ]; then
    say "${names[$i]} ended on SIGINT with exit code 0"
  else
    fail "${names[$i]} ended on SIGINT with exit code $status"
  fi
}

# stop_all: SIGINT to each process still running, newest first, each one's exit status checked.
stop_all() {
  local i
  for i in $(printf '%s\n' "${!pids[@]}" | sort -rn); do
    interrupt "$i"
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
  printf '%s\n' "$why" | sed -e "s/^/[$session]   $1: /"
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


# start_robot <name> <args...>: the simulated robot (arm and gripper) with the session's serial number, reporting
# what it does every 50 ms into <name>.log; returns once it is ready.
start_robot() {
  local name=$1
  shift
  start "$name" "$sim" --serial "$serial" --whitelist 127.0.0.1 --peripherals --report 50 "$@"
  wait_for_line "$name" ready 20 || return 1
  say "$(grep -m1 ready "$work/$name.log")"
}

# start_control_node: ros2_control_node with zelvar_hardware's example robot description and controller
# parameters; its hardware reaches the robot over loopback and takes MoveL requests in $work/movel. The plug-in's
# robot API gives up after two seconds of searching for the robot, and on a loaded machine a new participant can
# take longer than that to be discovered: a start that ends with the API's connect error in its log is made again
# (twice at most; the log of each such start is kept as ros2_control_node.attempt<n>.log). Anything else is for the
# steps that follow to judge.
start_control_node() {
  mkdir -p -m 700 "$work/movel"
  sed -e "s#</hardware>#  <param name=\"network_interface\">lo</param>\n      <param name=\"movel_dir\">$work/movel</param>\n    </hardware>#" \
    "$urdf" >"$work/robot.urdf"
  {
    printf 'controller_manager:\n  ros__parameters:\n    robot_description: |\n'
    sed -e 's/^/      /' "$work/robot.urdf"
  } >"$work/robot_description.yaml"
  local attempt waited
  for attempt in 1 2 3; do
    start ros2_control_node "$control_node" --ros-args --params-file "$controllers" \
      --params-file "$work/robot_description.yaml"
    say "ros2_control_node started with $(basename "$urdf") and $(basename "$controllers")"
    waited=0
    while ! grep -q -e "Successfully connected to robot" -e "Failed to connect to \[" "$work/ros2_control_node.log" \
        2>/dev/null && [ $waited -lt 600 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if [ $attempt -eq 3 ] || ! grep -q "Failed to connect to \[" "$work/ros2_control_node.log"; then
      return 0
    fi
    say "ros2_control_node: the plug-in's robot API gave up searching for the robot (a loaded machine): starting again"
    end_process ros2_control_node kill
    mv "$work/ros2_control_node.log" "$work/ros2_control_node.attempt$attempt.log"
  done
}

# end_process <name> kill|interrupt: SIGKILL (a robot that is lost) or SIGINT (exit code 0 expected) to a process
# of the session, which then counts no more.
end_process() {
  local i
  for i in "${!pids[@]}"; do
    if [ "${names[$i]}" = "$1" ]; then
      if [ "$2" = kill ]; then
        kill -KILL "${pids[$i]}" 2>/dev/null
        wait "${pids[$i]}" 2>/dev/null
        say "$1 killed"
      else
        interrupt "$i"
      fi
      unset "pids[$i]" "names[$i]"
      return 0
    fi
  done
  fail "no process $1 to end"
  return 1
}

# wait_for_line <name> <text> <seconds>: until the log of that process has a line with the text.
wait_for_line() {
  local waited=0
  while ! grep -q "$2" "$work/$1.log" 2>/dev/null; do
    if [ $waited -ge $(($3 * 10)) ]; then
      fail "$1 did not print '$2' within $3 s"
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

