#include "zelvar_gripper/gripper_action_host.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp_components/register_node_macro.hpp"
#include "zelvar_gripper/gripper_settings.hpp"
#include "zelvar_gripper/shutdown_wait.hpp"
#include "zelvar_gripper/typed_parameter.hpp"

namespace zelvar_gripper
{

namespace
{

constexpr int64_t kDefaultStatePublishRate = 30;
constexpr int64_t kDefaultFeedbackPublishRate = 10;
constexpr double kDefaultVelocity = 0.1;
constexpr double kDefaultMaxForce = 20.0;
// No new robot states for this long is reported (as the SDK takes a robot for lost after a second).
constexpr auto kStatesSilenceReported = std::chrono::seconds(1);
// After the clear-fault request, the robot's states are looked at once a second, this many times.
constexpr unsigned int kFaultClearSeconds = 30;

enum class FaultClearing {kCleared, kStays, kLost};

// Robot::ClearFault(kFaultClearSeconds) in steps that a shutdown ends: the request alone (ClearFault(0) sends it
// and looks at the states no time), then a look at the states after each second of `pause`, which throws when ROS
// is shut down. The request is the only remote call: a shutdown during it ends the clearing when it returns. While
// the robot API has lost the robot its fault flag is the last one received, which no clearing changes: a lost
// robot ends the clearing at the next look (before the request, without it).
FaultClearing ClearFaultInSteps(
  zelvar::jmk::Robot & robot, const std::function<void(std::chrono::nanoseconds)> & pause)
{
  if (!robot.connected()) {
    return FaultClearing::kLost;
  }
  static_cast<void>(robot.ClearFault(0));
  for (unsigned int pass = 0; pass < kFaultClearSeconds; ++pass) {
    pause(std::chrono::seconds(1));
    if (!robot.connected()) {
      return FaultClearing::kLost;
    }
    if (!robot.fault()) {
      return FaultClearing::kCleared;
    }
  }
  return FaultClearing::kStays;
}

// Runs a command into a Move or Grasp result: success, or the exception's text as error.
template<typename ResultT>
std::function<std::shared_ptr<ResultT>()> CommandExecutionResult(std::function<void ()> command)
{
  return [command]() {
           auto result = std::make_shared<ResultT>();
           try {
             command();
             result->success = true;
           } catch (const std::exception & e) {
             result->success = false;
             result->error = e.what();
           }
           return result;
         };
}

}  // namespace

GripperActionHost::GripperActionHost(const rclcpp::NodeOptions & options)
: rclcpp::Node("zelvar_gripper_node", options)
{
  // Parameters of the wrong type and settings that make no sense are refused before the robot is touched.
  std::string robot_sn;
  std::string gripper_name;
  bool use_lite_jmk = false;
  std::chrono::nanoseconds state_period{0};
  try {
    robot_sn = DeclareTypedParameter<std::string>(*this, "robot_sn", "");
    gripper_name = DeclareTypedParameter<std::string>(*this, "gripper_name", "");
    const int64_t state_publish_rate = DeclareTypedParameter<int64_t>(*this, "state_publish_rate",
        kDefaultStatePublishRate);
    const int64_t feedback_publish_rate = DeclareTypedParameter<int64_t>(*this, "feedback_publish_rate",
        kDefaultFeedbackPublishRate);
    default_velocity_ = DeclareTypedParameter<double>(*this, "default_velocity", kDefaultVelocity);
    default_max_force_ = DeclareTypedParameter<double>(*this, "default_max_force", kDefaultMaxForce);
    gripper_joint_names_ = DeclareTypedParameter<std::vector<std::string>>(*this, "gripper_joint_names", {});
    use_lite_jmk = DeclareTypedParameter<bool>(*this, "use_lite_jmk", false);

    feedback_period_ = PeriodFromRate("feedback_publish_rate", feedback_publish_rate);
    state_period = PeriodFromRate("state_publish_rate", state_publish_rate);
    CheckFiniteParameter("default_velocity", default_velocity_);
    CheckFiniteParameter("default_max_force", default_max_force_);
    CheckJointNames(gripper_joint_names_);
  } catch (const std::invalid_argument & e) {
    RCLCPP_FATAL(get_logger(), "%s", e.what());
    throw;
  }

  ready_publisher_ = create_publisher<std_msgs::msg::Bool>("~/ready",
      rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local());

  auto context = get_node_base_interface()->get_context();
  // The start-up's own waits end when ROS is shut down, also when it was shut down before they began (during a
  // remote call, say), and no further remote call is made once it is: a call under way when Ctrl-C comes is the
  // last one.
  auto pause = [&context](std::chrono::nanoseconds duration) {
      if (!PauseUnlessShutDown(duration, context)) {
        throw std::runtime_error("ROS was shut down during the gripper start-up");
      }
    };
  auto still_running = [&context]() {
      if (!rclcpp::ok(context)) {
        throw std::runtime_error("ROS was shut down during the gripper start-up");
      }
    };
  // Shut down (Ctrl-C) during the start-up: not a failure. The component ends its start-up here, serving nothing
  // and publishing no readiness; the host program's spin then returns at once and the program ends normally.
  auto interrupted = [this, &context]() {
      if (rclcpp::ok(context)) {
        return false;
      }
      RCLCPP_WARN(get_logger(),
        "ROS was shut down during the gripper start-up: the gripper is not served and readiness is not published");
      return true;
    };

  try {
    RCLCPP_INFO(get_logger(), "Connecting to robot %s with a %s JMK instance ...", robot_sn.c_str(),
      use_lite_jmk ? "lite" : "normal");
    robot_ = std::make_unique<zelvar::jmk::Robot>(robot_sn, std::vector<std::string>{}, true, use_lite_jmk);
    restarts_at_start_ = robot_->restarts();
    RCLCPP_INFO(get_logger(), "Successfully connected to robot");

    if (use_lite_jmk) {
      // A lite instance returns before the robot's first real-time states have come; the tool switch below
      // needs the control mode they carry. Up to 25 polls of 200 ms: on a busy host the states' participant can
      // miss its first discovery announcements and be found only at the next periodic one, 3 s later.
      for (int poll = 0; poll < 25 && robot_->mode() == zelvar::jmk::UNKNOWN; ++poll) {
        pause(std::chrono::milliseconds(200));
      }
    }

    if (!use_lite_jmk) {
      still_running();
      if (robot_->fault()) {
        RCLCPP_WARN(get_logger(), "Fault occurred on robot server, trying to clear ...");
        switch (ClearFaultInSteps(*robot_, pause)) {
          case FaultClearing::kCleared:
            break;
          case FaultClearing::kStays:
            RCLCPP_FATAL(get_logger(), "Fault cannot be cleared, exiting ...");
            throw std::runtime_error("Fault cannot be cleared");
          case FaultClearing::kLost:
            // Logged FATAL below, as the failure of any other step.
            throw std::runtime_error("The robot was lost while its fault was being cleared (no robot states for a "
                    "second): check the network and the robot, then start the gripper program again");
        }
        RCLCPP_INFO(get_logger(), "Fault on robot server is cleared");
      }
      if (!robot_->operational()) {
        RCLCPP_INFO(get_logger(), "Enabling robot ...");
        still_running();
        robot_->Enable();
        while (!robot_->operational()) {
          pause(std::chrono::seconds(1));
        }
        RCLCPP_INFO(get_logger(), "Robot is now operational");
      }
    }

    RCLCPP_INFO(get_logger(), "Initializing Zelvar gripper control interface");
    still_running();
    gripper_ = std::make_unique<zelvar::jmk::Gripper>(*robot_);
    tool_ = std::make_unique<zelvar::jmk::Tool>(*robot_);

    RCLCPP_INFO(get_logger(), "Enabling gripper %s ...", gripper_name.c_str());
    still_running();
    gripper_->Enable(gripper_name);

    RCLCPP_INFO(get_logger(), "Switching robot tool to %s ...", gripper_name.c_str());
    still_running();
    tool_->Switch(gripper_name);

    RCLCPP_INFO(get_logger(), "Initializing gripper, this process takes about 10 seconds ..");
    still_running();
    gripper_->Init();
    pause(std::chrono::seconds(10));
    RCLCPP_INFO(get_logger(), "Gripper initialization completed");

    std::lock_guard<std::mutex> lock(state_mutex_);
    gripper_states_ = gripper_->states();
  } catch (const std::exception & e) {
    if (interrupted()) {
      return;
    }
    if (use_lite_jmk) {
      RCLCPP_FATAL(get_logger(),
        "Failed to start gripper with a lite JMK instance: %s. Ensure the robot driver is already running with a "
        "normal JMK connection, or relaunch the gripper with parameter 'use_lite_jmk:=false' for standalone "
        "operation.", e.what());
    } else {
      RCLCPP_FATAL(get_logger(), "%s", e.what());
    }
    throw;
  }

  if (interrupted()) {
    return;
  }
  // Nothing of ROS can be made once it is shut down: a shutdown from here on ends the start-up as above.
  try {
    stop_service_ = create_service<std_srvs::srv::Trigger>("~/stop",
        [this](const std::shared_ptr<std_srvs::srv::Trigger::Request> request,
        std::shared_ptr<std_srvs::srv::Trigger::Response> response) {
          StopServiceCallback(request, response);
        });

    move_server_ = CreateActionServer<Move>("~/move", GripperAction::Move, &GripperActionHost::ExecuteMove);
    grasp_server_ = CreateActionServer<Grasp>("~/grasp", GripperAction::Grasp, &GripperActionHost::ExecuteGrasp);
    gripper_command_server_ = CreateActionServer<GripperCommand>("~/gripper_action",
        GripperAction::GripperCommand, &GripperActionHost::ExecuteGripperCommand);

    joint_state_publisher_ = create_publisher<sensor_msgs::msg::JointState>("~/gripper_joint_states",
        rclcpp::QoS(rclcpp::KeepLast(1)));
    joint_state_timer_ = create_wall_timer(state_period, [this]() {PublishGripperStates();});
  } catch (const std::exception &) {
    if (interrupted()) {
      return;
    }
    throw;
  }

  // The joint-state timer judges the robot lost by the states that arrive from now on.
  states_received_at_last_tick_ = robot_->states_received();
  last_fresh_tick_ = std::chrono::steady_clock::now();
  // A robot restarted during the start-up has lost what it set up: never ready then.
  WatchForRestart();
  if (readiness_withdrawn_) {
    return;
  }
  std_msgs::msg::Bool ready;
  ready.data = true;
  ready_publisher_->publish(ready);
  RCLCPP_INFO(get_logger(), "Published gripper readiness on ~/ready");
}

GripperActionHost::~GripperActionHost()
{
  // Goal threads use the gripper and the action servers: they end (each once its command has returned) before
  // any member goes.
  goal_threads_.StopAndJoin();
}

std::string GripperActionHost::GetGripperActionName(GripperAction action)
{
  switch (action) {
    case GripperAction::Grasp:
      return "Grasping";
    case GripperAction::Move:
      return "Moving";
    case GripperAction::GripperCommand:
      return "GripperCommand";
  }
  throw std::invalid_argument("Invalid gripper action");
}

template<typename ActionT>
typename rclcpp_action::Server<ActionT>::SharedPtr GripperActionHost::CreateActionServer(
  const std::string & name, GripperAction kind,
  void (GripperActionHost::*execute)(std::shared_ptr<GoalHandle<ActionT>>))
{
  return rclcpp_action::create_server<ActionT>(this, name,
           [this, kind](const rclcpp_action::GoalUUID &, std::shared_ptr<const typename ActionT::Goal>) {
             return HandleGoal(kind);
           },
           [this, kind](std::shared_ptr<GoalHandle<ActionT>>) {return HandleCancel(kind);},
           [this, execute](std::shared_ptr<GoalHandle<ActionT>> goal_handle) {
             // A goal that comes while the component is being destroyed is not started; its dropped handle
             // cancels it.
             goal_threads_.Start([this, execute, goal_handle]() {(this->*execute)(goal_handle);});
           });
}

rclcpp_action::GoalResponse GripperActionHost::HandleGoal(GripperAction kind)
{
  RCLCPP_INFO(get_logger(), "Received %s action request", GetGripperActionName(kind).c_str());
  return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
}

rclcpp_action::CancelResponse GripperActionHost::HandleCancel(GripperAction kind)
{
  RCLCPP_INFO(get_logger(), "Canceling %s action", GetGripperActionName(kind).c_str());
  return rclcpp_action::CancelResponse::ACCEPT;
}

bool GripperActionHost::Serving()
{
  return rclcpp::ok(get_node_base_interface()->get_context()) && !goal_threads_.stopping();
}

void GripperActionHost::ExecuteMove(std::shared_ptr<GoalHandle<Move>> goal_handle)
{
  auto goal = goal_handle->get_goal();
  ExecuteCommand<Move>(goal_handle, GripperAction::Move, [this, goal]() {
      CheckFiniteGoalValue("width", goal->width);
      CheckFiniteGoalValue("velocity", goal->velocity);
      CheckFiniteGoalValue("max_force", goal->max_force);
      gripper_->Move(goal->width, goal->velocity, goal->max_force);
    });
}

void GripperActionHost::ExecuteGrasp(std::shared_ptr<GoalHandle<Grasp>> goal_handle)
{
  auto goal = goal_handle->get_goal();
  ExecuteCommand<Grasp>(goal_handle, GripperAction::Grasp, [this, goal]() {
      CheckFiniteGoalValue("force", goal->force);
      gripper_->Grasp(goal->force);
    });
}

template<typename ActionT>
void GripperActionHost::ExecuteCommand(std::shared_ptr<GoalHandle<ActionT>> goal_handle, GripperAction kind,
  Command command)
{
  using Result = typename ActionT::Result;
  const std::string name = GetGripperActionName(kind);
  try {
    RCLCPP_INFO(get_logger(), "Gripper %s action has been received", name.c_str());
    auto future = std::async(std::launch::async, CommandExecutionResult<Result>(command));
    for (;;) {
      if (IsResultReady(future, feedback_period_) || !Serving()) {
        break;
      }
      if (goal_handle->is_canceling()) {
        std::string stop_error;
        try {
          gripper_->Stop();
        } catch (const std::exception & e) {
          stop_error = e.what();
        }
        auto result = future.get();
        if (!stop_error.empty()) {
          // The gripper may still be moving: the goal is not reported as canceled.
          RCLCPP_ERROR(get_logger(), "Failed to stop the gripper: %s", stop_error.c_str());
          RCLCPP_ERROR(get_logger(), "Gripper %s action has failed", name.c_str());
          result->success = false;
          result->error = stop_error;
          goal_handle->abort(result);
          return;
        }
        RCLCPP_INFO(get_logger(), "Gripper %s action has been canceled", name.c_str());
        goal_handle->canceled(result);
        return;
      }
      PublishGripperStatesFeedback<ActionT>(goal_handle);
    }
    if (!rclcpp::ok(get_node_base_interface()->get_context())) {
      EndGoalAfterShutdown<ActionT>(goal_handle, future.get());
      return;
    }
    auto result = future.get();
    if (result->success) {
      RCLCPP_INFO(get_logger(), "Gripper %s action has been completed", name.c_str());
      goal_handle->succeed(result);
    } else {
      RCLCPP_ERROR(get_logger(), "Gripper %s action has failed", name.c_str());
      goal_handle->abort(result);
    }
  } catch (const std::exception & e) {
    RCLCPP_ERROR(get_logger(), "Gripper %s action has failed: %s", name.c_str(), e.what());
    try {
      if (goal_handle->is_active()) {
        auto result = std::make_shared<Result>();
        result->success = false;
        result->error = e.what();
        goal_handle->abort(result);
      }
    } catch (const std::exception &) {
    }
  }
}

void GripperActionHost::ExecuteGripperCommand(std::shared_ptr<GoalHandle<GripperCommand>> goal_handle)
{
  try {
    const double target = goal_handle->get_goal()->command.position;
    auto result = std::make_shared<GripperCommand::Result>();
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      const double width = gripper_states_.width;
      const double max_width = gripper_->params().max_width;
      switch (ClassifyGripperCommandTarget(target, width, max_width)) {
        case GripperCommandTarget::kInvalid:
          RCLCPP_ERROR(get_logger(), "Invalid gripper target width: %f. Max width = %f", target, max_width);
          goal_handle->abort(result);
          return;
        case GripperCommandTarget::kAtTarget:
          RCLCPP_INFO(get_logger(), "Gripper is already at the target width: %f", target);
          result->position = width;
          result->effort = gripper_states_.force;
          result->reached_goal = true;
          result->stalled = false;
          goal_handle->succeed(result);
          return;
        case GripperCommandTarget::kMove:
          break;
      }
    }
    ExecuteGripperCommandHelper(goal_handle, [this, target]() {
        gripper_->Move(target, default_velocity_, default_max_force_);
      });
  } catch (const std::exception & e) {
    RCLCPP_ERROR(get_logger(), "Gripper GripperCommand action has failed: %s", e.what());
    try {
      if (goal_handle->is_active()) {
        goal_handle->abort(std::make_shared<GripperCommand::Result>());
      }
    } catch (const std::exception &) {
    }
  }
}

void GripperActionHost::ExecuteGripperCommandHelper(std::shared_ptr<GoalHandle<GripperCommand>> goal_handle,
  Command command)
{
  const std::string name = GetGripperActionName(GripperAction::GripperCommand);
  RCLCPP_INFO(get_logger(), "Gripper %s action has been received", name.c_str());
  auto logger = get_logger();
  auto future = std::async(std::launch::async, [command, logger]() {
        auto result = std::make_shared<GripperCommand::Result>();
        try {
          command();
          result->reached_goal = true;
        } catch (const std::exception & e) {
          result->reached_goal = false;
          RCLCPP_INFO(logger, "Gripper command failed: %s", e.what());
        }
        return result;
      });
  for (;;) {
    if (IsResultReady(future, feedback_period_) || !Serving()) {
      break;
    }
    if (goal_handle->is_canceling()) {
      std::string stop_error;
      try {
        gripper_->Stop();
      } catch (const std::exception & e) {
        stop_error = e.what();
      }
      auto result = future.get();
      if (!stop_error.empty()) {
        RCLCPP_ERROR(get_logger(), "Failed to stop the gripper: %s", stop_error.c_str());
        RCLCPP_ERROR(get_logger(), "Gripper %s action has failed", name.c_str());
        std::lock_guard<std::mutex> lock(state_mutex_);
        result->reached_goal = false;
        result->position = gripper_states_.width;
        result->effort = gripper_states_.force;
        goal_handle->abort(result);
        return;
      }
      RCLCPP_INFO(get_logger(), "Gripper %s action has been canceled", name.c_str());
      goal_handle->canceled(result);
      return;
    }
    PublishGripperCommandFeedback(goal_handle);
  }
  if (!rclcpp::ok(get_node_base_interface()->get_context())) {
    EndGoalAfterShutdown<GripperCommand>(goal_handle, future.get());
    return;
  }
  auto result = future.get();
  std::lock_guard<std::mutex> lock(state_mutex_);
  result->position = gripper_states_.width;
  result->effort = gripper_states_.force;
  if (result->reached_goal) {
    RCLCPP_INFO(get_logger(), "Gripper %s action has been completed", name.c_str());
    goal_handle->succeed(result);
  } else {
    RCLCPP_ERROR(get_logger(), "Gripper %s action has failed", name.c_str());
    goal_handle->abort(result);
  }
}

template<typename ActionT>
void GripperActionHost::EndGoalAfterShutdown(const std::shared_ptr<GoalHandle<ActionT>> & goal_handle,
  typename ActionT::Result::SharedPtr result)
{
  // With ROS shut down the result cannot be published (that throws), but the goal must still end: a handle left
  // unfinished would cancel and publish from its destructor, where the throw ends the process.
  try {
    if (goal_handle->is_active()) {
      goal_handle->abort(result);
    }
  } catch (const std::exception &) {
  }
}

template<typename ActionT>
void GripperActionHost::PublishGripperStatesFeedback(const std::shared_ptr<GoalHandle<ActionT>> & goal_handle)
{
  std::lock_guard<std::mutex> lock(state_mutex_);
  auto feedback = std::make_shared<typename ActionT::Feedback>();
  feedback->current_width = gripper_states_.width;
  feedback->current_force = gripper_states_.force;
  feedback->moving = gripper_states_.is_moving;
  goal_handle->publish_feedback(feedback);
}

void GripperActionHost::PublishGripperCommandFeedback(
  const std::shared_ptr<GoalHandle<GripperCommand>> & goal_handle)
{
  std::lock_guard<std::mutex> lock(state_mutex_);
  auto feedback = std::make_shared<GripperCommand::Feedback>();
  feedback->position = gripper_states_.width;
  feedback->effort = gripper_states_.force;
  goal_handle->publish_feedback(feedback);
}

void GripperActionHost::StopServiceCallback(const std::shared_ptr<std_srvs::srv::Trigger::Request>,
  std::shared_ptr<std_srvs::srv::Trigger::Response> response)
{
  RCLCPP_INFO(get_logger(), "Stopping the gripper...");
  auto result = CommandExecutionResult<Move::Result>([this]() {gripper_->Stop();})();
  response->success = result->success;
  response->message = result->error;
  if (response->success) {
    RCLCPP_INFO(get_logger(), "Gripper has been stopped");
  } else {
    RCLCPP_ERROR(get_logger(), "Failed to stop the gripper");
  }
  if (!response->message.empty()) {
    RCLCPP_ERROR(get_logger(), "Error message: %s", response->message.c_str());
  }
}

void GripperActionHost::WithdrawReadiness()
{
  if (readiness_withdrawn_) {
    return;
  }
  // Once lost, the robot may come back as a restarted robot (without the gripper as its tool, the gripper not
  // initialised), which this component cannot tell from one that was only out of reach: it does not bring the
  // gripper up again by itself (the tool switch needs the arm in IDLE, which only the operator can ensure).
  readiness_withdrawn_ = true;
  std_msgs::msg::Bool ready;
  ready.data = false;
  ready_publisher_->publish(ready);
  RCLCPP_WARN(get_logger(), "The robot is lost: gripper readiness withdrawn (false on ~/ready). Once the robot is "
    "back, restart the gripper program while the arm is in IDLE");
}

void GripperActionHost::WatchForRestart()
{
  if (restart_reported_ || robot_->restarts() == restarts_at_start_) {
    return;
  }
  // However short its absence, a restarted robot is a lost one: it has neither the gripper as its tool nor the
  // gripper initialised, and the silence may have been too short to tell.
  restart_reported_ = true;
  RCLCPP_WARN(get_logger(), "The robot was restarted: it has neither the gripper as its tool nor the gripper "
    "initialised");
  WithdrawReadiness();
}

void GripperActionHost::PublishGripperStates()
{
  WatchForRestart();
  std::lock_guard<std::mutex> lock(state_mutex_);
  // Only what the robot has refreshed is published: while no new real-time states arrive (robot lost, paused, cut
  // off) the topic is silent, so that a subscriber can tell a lost robot from a still one. The count serves a lite
  // instance as well, which never reports itself connected. Counted first: the states read next are at least as
  // new as the samples counted.
  const uint64_t received = robot_->states_received();
  gripper_states_ = gripper_->states();
  const bool fresh = received != states_received_at_last_tick_;
  states_received_at_last_tick_ = received;
  const auto tick = std::chrono::steady_clock::now();
  if (fresh) {
    last_fresh_tick_ = tick;
    if (joint_states_silent_) {
      joint_states_silent_ = false;
      RCLCPP_INFO(get_logger(), "Robot states arrive again: ~/gripper_joint_states is published again");
      RCLCPP_WARN(get_logger(), "The robot is back, but the gripper stays not ready: a restarted robot has neither "
        "the gripper as its tool nor the gripper initialised. Restart the gripper program once the arm is in IDLE");
    }
  } else if (!joint_states_silent_ && tick - last_fresh_tick_ >= kStatesSilenceReported) {
    // Said once the silence is longer than a gap of a busy network, and once again when it ends.
    joint_states_silent_ = true;
    RCLCPP_WARN(get_logger(), "Robot states do not arrive: ~/gripper_joint_states is not published until they do");
    WithdrawReadiness();
  }
  if (!fresh) {
    return;
  }
  sensor_msgs::msg::JointState joint_state;
  joint_state.header.stamp = now();
  joint_state.name.push_back(gripper_joint_names_.front());
  joint_state.position.push_back(gripper_states_.width);
  joint_state.velocity.push_back(0.0);
  joint_state.effort.push_back(gripper_states_.force);
  joint_state_publisher_->publish(joint_state);
}

}  // namespace zelvar_gripper

RCLCPP_COMPONENTS_REGISTER_NODE(zelvar_gripper::GripperActionHost)
