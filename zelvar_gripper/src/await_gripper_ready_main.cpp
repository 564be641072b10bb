// await_gripper_ready: exits 0 once the gripper has published readiness, 1 on time-out or shutdown (SIGINT or
// SIGTERM at any point, its start included), 2 when its parameters are refused (with a line that names the
// parameter). The signals are answered by a handler of its own (SignalShutdown), not by rclcpp's.
#include <exception>
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "zelvar_gripper/await_gripper_ready.hpp"
#include "zelvar_gripper/signal_shutdown.hpp"
#include "zelvar_gripper/typed_parameter.hpp"

int main(int argc, char ** argv)
{
  const rclcpp::Logger logger = rclcpp::get_logger("await_gripper_ready");
  zelvar_gripper::SignalShutdown signals;
  try {
    signals.InitRos(argc, argv);
  } catch (const std::exception & e) {
    RCLCPP_FATAL(logger, "%s", e.what());
    return 2;
  }
  // rclcpp::spin(node) would make its executor after the node: made first here, so that a shutdown at any point
  // before the wait shows as a refusal to make the executor or the node, an outside shutdown like any other.
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor;
  std::shared_ptr<zelvar_gripper::AwaitGripperReady> node;
  try {
    executor = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    node = std::make_shared<zelvar_gripper::AwaitGripperReady>();
    executor->add_node(node);
  } catch (const std::exception & e) {
    if (!rclcpp::ok()) {
      RCLCPP_WARN(logger, "ROS was shut down before the wait for gripper readiness began");
      return 1;
    }
    RCLCPP_FATAL(logger, "%s", zelvar_gripper::ParameterFailureText(e, argc, argv).c_str());
    rclcpp::shutdown();
    return 2;
  }
  executor->spin();
  executor->remove_node(node);
  const int exit_code = node->exit_code();
  if (rclcpp::ok()) {
    rclcpp::shutdown();
  }
  return exit_code;
}
