// A ROS action client in a process of its own: sends one Move goal to the gripper component and prints the
// outcome. Usage: gripper_goal_client <action name> <width> <velocity> <max force>; exit 0 when the goal
// succeeded, 1 when it ended otherwise, 2 when the server could not be reached.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "zelvar_msgs/action/move.hpp"

int main(int argc, char ** argv)
{
  auto args = rclcpp::init_and_remove_ros_arguments(argc, argv);
  if (args.size() != 5) {
    std::fprintf(stderr, "usage: gripper_goal_client <action> <width> <velocity> <max force>\n");
    return 2;
  }
  using Move = zelvar_msgs::action::Move;
  auto node = std::make_shared<rclcpp::Node>("gripper_goal_client");
  auto client = rclcpp_action::create_client<Move>(node, args[1]);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!client->action_server_is_ready() && std::chrono::steady_clock::now() < deadline) {
    executor.spin_once(std::chrono::milliseconds(20));
  }
  if (!client->action_server_is_ready()) {
    std::printf("no action server\n");
    return 2;
  }
  Move::Goal goal;
  goal.width = std::atof(args[2].c_str());
  goal.velocity = std::atof(args[3].c_str());
  goal.max_force = std::atof(args[4].c_str());
  int feedback = 0;
  rclcpp_action::Client<Move>::SendGoalOptions options;
  options.feedback_callback = [&](rclcpp_action::ClientGoalHandle<Move>::SharedPtr,
      const std::shared_ptr<const Move::Feedback>) {++feedback;};
  auto goal_future = client->async_send_goal(goal, options);
  if (executor.spin_until_future_complete(goal_future, std::chrono::seconds(10)) !=
    rclcpp::FutureReturnCode::SUCCESS || !goal_future.get())
  {
    std::printf("goal not accepted\n");
    return 1;
  }
  auto result_future = client->async_get_result(goal_future.get());
  if (executor.spin_until_future_complete(result_future, std::chrono::seconds(20)) !=
    rclcpp::FutureReturnCode::SUCCESS)
  {
    std::printf("no result\n");
    return 1;
  }
  auto result = result_future.get();
  std::printf("result: code %d success %d error '%s' feedback %d\n", static_cast<int>(result.code),
    result.result->success ? 1 : 0, result.result->error.c_str(), feedback);
  std::fflush(stdout);
  rclcpp::shutdown();
  return result.code == rclcpp_action::ResultCode::SUCCEEDED ? 0 : 1;
}
