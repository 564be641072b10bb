#ifndef RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_
#define RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_

#include <functional>
#include <memory>
#include <mutex>

#include "action_msgs/msg/goal_status.hpp"
#include "rcl_action/types.h"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

namespace detail
{

// The server's record of one goal: its id, acceptance stamp and state. The server keeps it until the goal's
// result expires; the goal's handle shares it.
class GoalRecord
{
public:
  explicit GoalRecord(const GoalInfo & info);

  GoalInfo info() const;
  rcl_action_goal_state_t state() const;
  // Applies an event; throws rclcpp::exceptions::RCLError "goal_handle attempted invalid transition from state
  // <state> with event <event>" when the state machine does not allow it.
  void update(rcl_action_goal_event_t event);

  bool is_active() const;
  bool is_cancelable() const;
  bool is_terminal() const;

private:
  mutable std::mutex mutex_;
  GoalInfo info_;
  rcl_action_goal_state_t state_ = GOAL_STATE_ACCEPTED;
};

}  // namespace detail

// The server side of one goal, shared with the code that executes it.
class ServerGoalHandleBase
{
public:
  // Cancel requested; the goal should end with canceled(), succeed() or abort().
  bool is_canceling() const;
  // Accepted, executing or canceling.
  bool is_active() const;
  bool is_executing() const;

  virtual ~ServerGoalHandleBase();

protected:
  explicit ServerGoalHandleBase(std::shared_ptr<detail::GoalRecord> record) : record_(std::move(record)) {}

  void _abort();
  void _succeed();
  void _cancel_goal();
  void _canceled();
  void _execute();
  // Moves a goal that has not ended to CANCELED through CANCELING; true when it did.
  bool try_canceling() noexcept;

private:
  std::shared_ptr<detail::GoalRecord> record_;
  mutable std::mutex handle_mutex_;
};

template<typename ActionT>
class Server;

template<typename ActionT>
class ServerGoalHandle : public ServerGoalHandleBase
{
public:
  // Sends feedback to the clients, whatever the goal's state; throws rclcpp::exceptions::RCLError once the
  // context is shut down.
  void publish_feedback(std::shared_ptr<typename ActionT::Feedback> feedback_msg)
  {
    auto feedback_message = std::make_shared<typename ActionT::Impl::FeedbackMessage>();
    feedback_message->goal_id.uuid = uuid_;
    feedback_message->feedback = *feedback_msg;
    publish_feedback_(feedback_message);
  }

  // Ends the goal; each throws rclcpp::exceptions::RCLError when the goal's state does not allow it. Once the
  // context is shut down the goal still ends, but publishing its result throws std::runtime_error.
  void abort(typename ActionT::Result::SharedPtr result_msg)
  {
    _abort();
    end(action_msgs::msg::GoalStatus::STATUS_ABORTED, result_msg);
  }

  void succeed(typename ActionT::Result::SharedPtr result_msg)
  {
    _succeed();
    end(action_msgs::msg::GoalStatus::STATUS_SUCCEEDED, result_msg);
  }

  void canceled(typename ActionT::Result::SharedPtr result_msg)
  {
    _canceled();
    end(action_msgs::msg::GoalStatus::STATUS_CANCELED, result_msg);
  }

  // Moves an accepted (deferred) goal to executing.
  void execute()
  {
    _execute();
    on_executing_(uuid_);
  }

  const std::shared_ptr<const typename ActionT::Goal> get_goal() const {return goal_;}
  const GoalUUID & get_goal_id() const {return uuid_;}

  // A goal whose last handle goes before it has ended is canceled with an empty result. Once the context is shut
  // down, publishing that result throws out of this destructor, which ends the process: end every goal first.
  virtual ~ServerGoalHandle()
  {
    if (try_canceling()) {
      auto null_result = std::make_shared<typename ActionT::Impl::GetResultService::Response>();
      null_result->status = action_msgs::msg::GoalStatus::STATUS_CANCELED;
      on_terminal_state_(uuid_, null_result);
    }
  }

protected:
  ServerGoalHandle(std::shared_ptr<detail::GoalRecord> record, const GoalUUID & uuid,
    std::shared_ptr<const typename ActionT::Goal> goal,
    std::function<void(const GoalUUID &, std::shared_ptr<void>)> on_terminal_state,
    std::function<void(const GoalUUID &)> on_executing,
    std::function<void(std::shared_ptr<typename ActionT::Impl::FeedbackMessage>)> publish_feedback)
  : ServerGoalHandleBase(std::move(record)), goal_(std::move(goal)), uuid_(uuid),
    on_terminal_state_(std::move(on_terminal_state)), on_executing_(std::move(on_executing)),
    publish_feedback_(std::move(publish_feedback))
  {}

  friend class Server<ActionT>;

private:
  void end(int8_t status, typename ActionT::Result::SharedPtr result_msg)
  {
    auto response = std::make_shared<typename ActionT::Impl::GetResultService::Response>();
    response->status = status;
    response->result = *result_msg;
    on_terminal_state_(uuid_, response);
  }

  const std::shared_ptr<const typename ActionT::Goal> goal_;
  const GoalUUID uuid_;
  std::function<void(const GoalUUID &, std::shared_ptr<void>)> on_terminal_state_;
  std::function<void(const GoalUUID &)> on_executing_;
  std::function<void(std::shared_ptr<typename ActionT::Impl::FeedbackMessage>)> publish_feedback_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_
