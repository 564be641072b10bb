// await_gripper_ready: exits 0 once the gripper has published readiness, 1 on time-out or shutdown.
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "zelvar_gripper/await_gripper_ready.hpp"

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  auto node = std::make_shared<zelvar_gripper::AwaitGripperReady>();
  rclcpp::spin(node);
  const int exit_code = node->exit_code();
  if (rclcpp::ok()) {
    rclcpp::shutdown();
  }
  return exit_code;
}
