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
session=stack
. "$(dirname "${BASH_SOURCE[0]}")/session_common.sh"
gripper_node=$(find_installed lib/zelvar_gripper/zelvar_gripper_node) || exit 1
await_ready=$(find_installed lib/zelvar_gripper/await_gripper_ready) || exit 1
checker=$(find_installed lib/zelvar_system_tests/stack_checker) || exit 1

# 1. The simulated robot, serving the gripper too and reporting what it does every 50 ms.
start_robot simulated_robot || finish

# 2. The controller manager with the example robot description; its hardware reaches the robot over loopback and
# takes MoveL requests in a folder of this session.
start_control_node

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
