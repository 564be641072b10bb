// The gripper action component: brings the robot and its gripper up and serves the gripper to ROS through the
// actions "~/move", "~/grasp" and "~/gripper_action", the service "~/stop", the topic "~/gripper_joint_states" and
// the latched readiness flag "~/ready".
#ifndef ZELVAR_GRIPPER__GRIPPER_ACTION_HOST_HPP_
#define ZELVAR_GRIPPER__GRIPPER_ACTION_HOST_HPP_

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control_msgs/action/gripper_command.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_srvs/srv/trigger.hpp"
#include "zelvar/jmk/gripper.hpp"
#include "zelvar/jmk/robot.hpp"
#include "zelvar/jmk/tool.hpp"
#include "zelvar_gripper/goal_threads.hpp"
#include "zelvar_msgs/action/grasp.hpp"
#include "zelvar_msgs/action/move.hpp"

namespace zelvar_gripper
{

class GripperActionHost : public rclcpp::Node
{
public:
  enum class GripperAction
  {
    Grasp = 0,
    Move = 1,
    GripperCommand = 2,
  };

  // The whole start-up: parameters, robot connection (fault clearing and enabling unless lite; a lite instance
  // waits up to 5 s for the robot's first real-time states), gripper enabling,
  // tool switch, gripper initialisation and its 10 s pause, then the ROS interfaces and the readiness flag.
  // Throws on any failure; parameters that make no sense are refused before the robot is contacted. When ROS is
  // shut down during the start-up, it ends early with a warning and returns a component that serves nothing; no
  // remote call is made after the shutdown. Readiness is withdrawn for good once the robot is lost or restarted.
  explicit GripperActionHost(const rclcpp::NodeOptions & options);
  // Stops and joins the goal threads (each waits for its gripper command to return) before anything goes.
  ~GripperActionHost() override;

  // "Grasping", "Moving" or "GripperCommand"; std::invalid_argument "Invalid gripper action" otherwise.
  static std::string GetGripperActionName(GripperAction action);

private:
  using Move = zelvar_msgs::action::Move;
  using Grasp = zelvar_msgs::action::Grasp;
  using GripperCommand = control_msgs::action::GripperCommand;
  template<typename ActionT>
  using GoalHandle = rclcpp_action::ServerGoalHandle<ActionT>;
  // One blocking SDK call.
  using Command = std::function<void ()>;

  template<typename ActionT>
  typename rclcpp_action::Server<ActionT>::SharedPtr CreateActionServer(const std::string & name,
    GripperAction kind, void (GripperActionHost::*execute)(std::shared_ptr<GoalHandle<ActionT>>));

  rclcpp_action::GoalResponse HandleGoal(GripperAction kind);
  rclcpp_action::CancelResponse HandleCancel(GripperAction kind);

  void ExecuteMove(std::shared_ptr<GoalHandle<Move>> goal_handle);
  void ExecuteGrasp(std::shared_ptr<GoalHandle<Grasp>> goal_handle);
  void ExecuteGripperCommand(std::shared_ptr<GoalHandle<GripperCommand>> goal_handle);

  template<typename ActionT>
  void ExecuteCommand(std::shared_ptr<GoalHandle<ActionT>> goal_handle, GripperAction kind, Command command);
  void ExecuteGripperCommandHelper(std::shared_ptr<GoalHandle<GripperCommand>> goal_handle, Command command);

  // Ends a goal whose thread finds ROS shut down (aborted; the failure to publish its result is expected).
  template<typename ActionT>
  void EndGoalAfterShutdown(const std::shared_ptr<GoalHandle<ActionT>> & goal_handle,
    typename ActionT::Result::SharedPtr result);

  template<typename ActionT>
  void PublishGripperStatesFeedback(const std::shared_ptr<GoalHandle<ActionT>> & goal_handle);
  void PublishGripperCommandFeedback(const std::shared_ptr<GoalHandle<GripperCommand>> & goal_handle);

  // Waits on the future for at most the period; true when the result is there.
  template<typename T>
  static bool IsResultReady(const std::future<T> & future, std::chrono::nanoseconds period)
  {
    return future.wait_for(period) == std::future_status::ready;
  }

  // True while goal threads should go on waiting: ROS is up and the component is not being destroyed.
  bool Serving();

  void StopServiceCallback(const std::shared_ptr<std_srvs::srv::Trigger::Request> request,
    std::shared_ptr<std_srvs::srv::Trigger::Response> response);
  void PublishGripperStates();
  // Publishes false on "~/ready" once, with a warning, when the robot is lost: readiness stays withdrawn until the
  // gripper program is restarted (goals are still taken and end by the robot's answers).
  void WithdrawReadiness();
  // Withdraws readiness, once, when the robot was restarted since the start-up connected to it (a lite instance
  // sees it as well).
  void WatchForRestart();

  std::unique_ptr<zelvar::jmk::Robot> robot_;
  std::unique_ptr<zelvar::jmk::Gripper> gripper_;
  std::unique_ptr<zelvar::jmk::Tool> tool_;
  rclcpp_action::Server<Grasp>::SharedPtr grasp_server_;
  rclcpp_action::Server<Move>::SharedPtr move_server_;
  rclcpp_action::Server<GripperCommand>::SharedPtr gripper_command_server_;
  rclcpp::Service<std_srvs::srv::Trigger>::SharedPtr stop_service_;
  rclcpp::TimerBase::SharedPtr joint_state_timer_;
  std::mutex state_mutex_;
  zelvar::jmk::GripperStates gripper_states_;
  double default_velocity_ = 0.0;
  double default_max_force_ = 0.0;
  std::chrono::nanoseconds feedback_period_{0};
  rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr ready_publisher_;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr joint_state_publisher_;
  std::vector<std::string> gripper_joint_names_;
  // The robot's count of real-time states samples at the last joint-state tick, the last tick that found new
  // ones, and whether their absence has been reported (timer thread only).
  uint64_t states_received_at_last_tick_ = 0;
  std::chrono::steady_clock::time_point last_fresh_tick_ = std::chrono::steady_clock::now();
  bool joint_states_silent_ = false;
  bool readiness_withdrawn_ = false;
  // The robot's restart count right after it was connected, and whether a restart since has been reported.
  uint64_t restarts_at_start_ = 0;
  bool restart_reported_ = false;
  // Declared last, so that it goes first: the destructor has joined its threads by then.
  GoalThreads goal_threads_;
};

}  // namespace zelvar_gripper

#endif  // ZELVAR_GRIPPER__GRIPPER_ACTION_HOST_HPP_
