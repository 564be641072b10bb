// await_gripper_ready: exits 0 once the gripper has published readiness, 1 on time-out or shutdown, 2 when its
// parameters are refused (with a line that names the parameter).
#include <exception>
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "zelvar_gripper/await_gripper_ready.hpp"

int main(int argc, char ** argv)
{
  std::shared_ptr<zelvar_gripper::AwaitGripperReady> node;
  try {
    rclcpp::init(argc, argv);
    node = std::make_shared<zelvar_gripper::AwaitGripperReady>();
  } catch (const std::exception & e) {
    RCLCPP_FATAL(rclcpp::get_logger("await_gripper_ready"), "%s", e.what());
    if (rclcpp::ok()) {
      rclcpp::shutdown();
    }
    return 2;
  }
  rclcpp::spin(node);
  const int exit_code = node->exit_code();
  if (rclcpp::ok()) {
    rclcpp::shutdown();
  }
  return exit_code;
}
