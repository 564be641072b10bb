#!/usr/bin/env bash
# The way back after the robot was lost: the control stack on the simulated robot, the robot killed while the stack
# runs and started again, then the operator's one call of the controller manager's service
#   ~/set_hardware_component_state {name: ZelvarArm, target_state: {id: 3, label: active}}
# and the checks that the stack drives the robot again. Needs the workspace's environment (. install/setup.bash)
# and a network where only loopback leads anywhere (run it through zelvar_jmk/test/netns_run.sh).
# Order: simulated robot -> ros2_control_node with zelvar_hardware's example robot description and controller
# parameters -> spawner: robot-states broadcaster, GPIO controller, joint position controller -> way_back_checker
# drive -> way_back_checker ramp (a moving joint command) -> the robot killed -> way_back_checker lost (the component fails; every process stays up) -> the robot
# started again -> way_back_checker back (the service call, then the checks) -> SIGINT to every process.
# Exit code 0 when every step, check and exit status was as expected, 1 otherwise. The logs of every program stay
# in a temporary folder after a failure, or always with ZELVAR_STACK_KEEP_LOGS=1.
set -u
# Job control: programs started in the background keep SIGINT (a script without it starts them with SIGINT ignored).
set -m
session=way_back
. "$(dirname "${BASH_SOURCE[0]}")/session_common.sh"
checker=$(find_installed lib/zelvar_system_tests/way_back_checker) || exit 1

# check <phase> <robot log>: one phase of the checks, from a process of its own; its output is shown.
check() {
  local phase=$1
  say "checking from another process ($phase):"
  run "way_back_checker_$phase" 120 "$checker" "$phase" --sim-output "$work/$2.log" --serial "$serial"
  local status=$?
  cat "$work/way_back_checker_$phase.log"
  return $status
}

start_robot simulated_robot || finish
start_control_node
run spawner_broadcasters 90 "$spawner" zelvar_robot_states_broadcaster gpio_controller -c /controller_manager \
  --controller-manager-timeout 60 || finish
run spawner_forward_position_controller 60 "$spawner" forward_position_controller -c /controller_manager \
  -t "$controller_type" -p "$forward" --controller-manager-timeout 30 || finish
check drive simulated_robot || finish

# The robot is lost mid-motion, while the joint controller's command is still changing: the hardware component
# fails, the controllers keep their interfaces (the joint controller its last command), every process stays up.
start way_back_checker_ramp "$checker" ramp --sim-output "$work/simulated_robot.log" --serial "$serial"
wait_for_line way_back_checker_ramp moving 30 || finish
end_process simulated_robot kill || finish
end_process way_back_checker_ramp interrupt
check lost simulated_robot || finish

# The robot is back: nothing happens until the operator's call.
start_robot simulated_robot_restarted || finish
check back simulated_robot_restarted || finish

finish
