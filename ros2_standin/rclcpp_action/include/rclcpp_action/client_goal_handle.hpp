/*
 * Tracks one goal on the client side: its id and acceptance stamp, a status, optional feedback and
 * result callbacks, and a promise whose shared future carries the wrapped result. Only the friend
 * Client constructs and drives it through the private setters, while users read the status and
 * awareness and receive the callbacks. One mutex guards all mutable state, and each callback is
 * copied under that mutex and run after it is released. The result is delivered once, by
 * set_result or invalidate, whichever comes first.
 */
#ifndef RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_
#define RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "action_msgs/msg/goal_status.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

// Each code equals the matching GoalStatus constant, so set_result can cast a code straight into a
// status value; for example, SUCCEEDED becomes STATUS_SUCCEEDED.
enum class ResultCode : int8_t
{
  UNKNOWN = action_msgs::msg::GoalStatus::STATUS_UNKNOWN,
  SUCCEEDED = action_msgs::msg::GoalStatus::STATUS_SUCCEEDED,
  CANCELED = action_msgs::msg::GoalStatus::STATUS_CANCELED,
  ABORTED = action_msgs::msg::GoalStatus::STATUS_ABORTED
};

template<typename ActionT>
class Client;

// The client side of one accepted goal.
template<typename ActionT>
class ClientGoalHandle
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientGoalHandle)

  struct WrappedResult
  {
    GoalUUID goal_id;
    ResultCode code;
    typename ActionT::Result::SharedPtr result;
  };

  using Feedback = typename ActionT::Feedback;
  using Result = typename ActionT::Result;
  using FeedbackCallback = std::function<void (typename ClientGoalHandle<ActionT>::SharedPtr,
      const std::shared_ptr<const Feedback>)>;
  using ResultCallback = std::function<void (const WrappedResult & result)>;

  virtual ~ClientGoalHandle() = default;

  const GoalUUID & get_goal_id() const {return info_.goal_id.uuid;}
  rclcpp::Time get_goal_stamp() const {return rclcpp::Time(info_.stamp);}

  int8_t get_status()
  {
    std::lock_guard<std::mutex> guard(handle_mutex_);
    return status_;
  }

  bool is_feedback_aware()
  {
    std::lock_guard<std::mutex> guard(handle_mutex_);
    return feedback_callback_ != nullptr;
  }

  bool is_result_aware()
  {
    std::lock_guard<std::mutex> guard(handle_mutex_);
    return is_result_aware_;
  }

private:
  // result_future_ is built from result_promise_ in the initializer list, which works only because
  // result_promise_ is declared before result_future_; swapping those two fields would read a
  // promise that has not been constructed yet.
  ClientGoalHandle(const GoalInfo & info, FeedbackCallback feedback_callback, ResultCallback result_callback)
  : info_(info), result_future_(result_promise_.get_future()), feedback_callback_(feedback_callback),
    result_callback_(result_callback)
  {}

  void set_feedback_callback(FeedbackCallback callback)
  {
    std::lock_guard<std::mutex> guard(handle_mutex_);
    feedback_callback_ = callback;
  }

  void set_result_callback(ResultCallback callback)
  {
    std::lock_guard<std::mutex> guard(handle_mutex_);
    result_callback_ = callback;
  }

  // The callback is copied under the lock and run after the lock is released, so a callback that
  // calls get_status or is_feedback_aware on this handle does not deadlock on the non-recursive
  // mutex.
  void call_feedback_callback(typename ClientGoalHandle<ActionT>::SharedPtr shared_this,
    typename std::shared_ptr<const Feedback> feedback_message)
  {
    FeedbackCallback callback;
    {
      std::lock_guard<std::mutex> guard(handle_mutex_);
      callback = feedback_callback_;
    }
    if (callback) {
      callback(shared_this, feedback_message);
    }
  }

  // Throws UnawareGoalHandleError until set_result_awareness(true) has been called; the returned
  // future later holds either the wrapped result or, after invalidate, that error.
  std::shared_future<WrappedResult> async_get_result()
  {
    std::lock_guard<std::mutex> guard(handle_mutex_);
    if (!is_result_aware_) {
      throw exceptions::UnawareGoalHandleError();
    }
    return result_future_;
  }

  bool set_result_awareness(bool awareness)
  {
    std::lock_guard<std::mutex> guard(handle_mutex_);
    bool previous = is_result_aware_;
    is_result_aware_ = awareness;
    return previous;
  }

  void set_status(int8_t status)
  {
    std::lock_guard<std::mutex> guard(handle_mutex_);
    status_ = status;
  }

  // The status is updated on every call, but only the first delivery fulfils the promise and runs
  // the callback, since a second set_value would throw; after invalidate, a later call still
  // changes the status and nothing else.
  void set_result(const WrappedResult & wrapped_result)
  {
    ResultCallback callback;
    {
      std::lock_guard<std::mutex> guard(handle_mutex_);
      status_ = static_cast<int8_t>(wrapped_result.code);
      if (result_set_) {
        return;
      }
      result_set_ = true;
      result_promise_.set_value(wrapped_result);
      callback = result_callback_;
    }
    if (callback) {
      callback(wrapped_result);
    }
  }

  // Fails the future with the given error and resets the status to STATUS_UNKNOWN, unless a result
  // was already delivered, in which case nothing changes.
  void invalidate(const exceptions::UnawareGoalHandleError & ex)
  {
    std::lock_guard<std::mutex> guard(handle_mutex_);
    if (result_set_) {
      return;
    }
    result_set_ = true;
    status_ = action_msgs::msg::GoalStatus::STATUS_UNKNOWN;
    result_promise_.set_exception(std::make_exception_ptr(ex));
  }

  friend class Client<ActionT>;

  GoalInfo info_;
  // Stays false until the client calls set_result_awareness(true); async_get_result throws while
  // it is false.
  bool is_result_aware_{false};
  bool result_set_{false};
  std::promise<WrappedResult> result_promise_;
  std::shared_future<WrappedResult> result_future_;
  FeedbackCallback feedback_callback_{nullptr};
  ResultCallback result_callback_{nullptr};
  int8_t status_{action_msgs::msg::GoalStatus::STATUS_ACCEPTED};
  std::mutex handle_mutex_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_
