/*
 * Provides a typed action client built from three service clients (send goal, cancel, get result)
 * and two subscriptions (feedback, status), all named under "<action>/_action/". ClientBase keeps
 * what doesn't depend on the action type and receives the five entities through set_entities;
 * Client<ActionT> creates them and routes their traffic. A goal the server accepts becomes a
 * ClientGoalHandle, stored weakly in goal_handles_ under its UUID. Feedback and status messages
 * find their handle by that key, and the get_result reply removes it. Every access to
 * goal_handles_, whether from public calls or from response and message callbacks, holds
 * goal_handles_mutex_.
 */
#ifndef RCLCPP_ACTION__CLIENT_HPP_
#define RCLCPP_ACTION__CLIENT_HPP_

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rcl_action/action_client.h"
#include "rclcpp/client.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_logging_interface.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/waitable.hpp"
#include "rclcpp_action/client_goal_handle.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

// The type-independent half of an action client: the executor serves it as one entity made of the feedback and
// status subscriptions and the send-goal, cancel and result clients, in that order.
class ClientBase : public rclcpp::Waitable
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientBase)

  ~ClientBase() override;

  // True when the server's three services and two topics are matched.
  bool action_server_is_ready() const;

  // The timeout is converted to nanoseconds; the default of -1 in the caller's unit becomes
  // -1000000ns for milliseconds.
  template<typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_action_server(
    std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
  {
    return wait_for_action_server_nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  bool is_ready() override;
  std::shared_ptr<void> take_data() override;
  void execute(std::shared_ptr<void> & data) override;

protected:
  ClientBase(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
    rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging,
    const std::string & action_name, const rcl_action_client_options_t & options);

  bool wait_for_action_server_nanoseconds(std::chrono::nanoseconds timeout);

  // The typed half's entities: subscriptions (feedback, status) and clients (goal, cancel, result).
  void set_entities(rclcpp::SubscriptionBase::SharedPtr feedback, rclcpp::SubscriptionBase::SharedPtr status,
    rclcpp::ClientBase::SharedPtr goal, rclcpp::ClientBase::SharedPtr cancel, rclcpp::ClientBase::SharedPtr result);

  // The UUID it returns keys the goal both in requests and in goal_handles_.
  GoalUUID generate_goal_id();
  rclcpp::Logger get_logger() {return logger_;}

  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base_;
  // The prefix of all five entity names.
  std::string action_name_;
  // Read by Client's constructor for the QoS of each entity.
  rcl_action_client_options_t options_;

private:
  rclcpp::Logger logger_;
  std::vector<rclcpp::Waitable::SharedPtr> entities_;
  rclcpp::SubscriptionBase::SharedPtr feedback_;
  rclcpp::SubscriptionBase::SharedPtr status_;
  rclcpp::ClientBase::SharedPtr goal_;
  rclcpp::ClientBase::SharedPtr cancel_;
  rclcpp::ClientBase::SharedPtr result_;
  std::mutex random_mutex_;
  std::mt19937 random_engine_;
};

// An action client of one action type.
template<typename ActionT>
class Client : public ClientBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Client<ActionT>)

  using Goal = typename ActionT::Goal;
  using Feedback = typename ActionT::Feedback;
  using GoalHandle = ClientGoalHandle<ActionT>;
  using WrappedResult = typename GoalHandle::WrappedResult;
  using GoalResponseCallback = std::function<void (typename GoalHandle::SharedPtr)>;
  using FeedbackCallback = typename GoalHandle::FeedbackCallback;
  using ResultCallback = typename GoalHandle::ResultCallback;
  using CancelRequest = typename ActionT::Impl::CancelGoalService::Request;
  using CancelResponse = typename ActionT::Impl::CancelGoalService::Response;
  using CancelCallback = std::function<void (typename CancelResponse::SharedPtr)>;

  // All three callbacks start null, and async_send_goal checks each one before calling it.
  struct SendGoalOptions
  {
    SendGoalOptions() : goal_response_callback(nullptr), feedback_callback(nullptr), result_callback(nullptr) {}

    GoalResponseCallback goal_response_callback;
    FeedbackCallback feedback_callback;
    ResultCallback result_callback;
  };

  // Creates the five entities with QoS from client_options; for example, an action named fibonacci
  // gets fibonacci/_action/send_goal, cancel_goal, get_result, feedback and status.
  Client(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
    rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging,
    const std::string & action_name,
    const rcl_action_client_options_t & client_options = rcl_action_client_get_default_options())
  : ClientBase(node_base, node_logging, action_name, client_options)
  {
    auto * base = node_base_.get();
    const std::string prefix = action_name_ + "/_action/";
    goal_client_ = std::make_shared<rclcpp::Client<SendGoalService>>(base, prefix + "send_goal",
        options_.goal_service_qos);
    cancel_client_ = std::make_shared<rclcpp::Client<CancelService>>(base, prefix + "cancel_goal",
        options_.cancel_service_qos);
    result_client_ = std::make_shared<rclcpp::Client<GetResultService>>(base, prefix + "get_result",
        options_.result_service_qos);
    rclcpp::AnySubscriptionCallback<FeedbackMessage> on_feedback;
    // The callbacks capture this and forward to the handlers that match messages to goals by UUID.
    on_feedback.set([this](std::shared_ptr<FeedbackMessage> message) {handle_feedback_message(message);});
    const auto & fq = options_.feedback_topic_qos;
    // The rclcpp QoS is built from the rmw profile, taking the history depth from it as well as
    // the other policies.
    feedback_subscription_ = std::make_shared<rclcpp::Subscription<FeedbackMessage>>(base, prefix + "feedback",
        rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(fq), fq), on_feedback, rclcpp::SubscriptionOptions());
    rclcpp::AnySubscriptionCallback<StatusMessage> on_status;
    on_status.set([this](std::shared_ptr<StatusMessage> message) {handle_status_message(message);});
    const auto & sq = options_.status_topic_qos;
    status_subscription_ = std::make_shared<rclcpp::Subscription<StatusMessage>>(base, prefix + "status",
        rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(sq), sq), on_status, rclcpp::SubscriptionOptions());
    // Called only once every entity exists, in the parameter order feedback, status, goal, cancel,
    // result.
    set_entities(feedback_subscription_, status_subscription_, goal_client_, cancel_client_, result_client_);
  }

  // Sends a goal; the future gives its handle once the server answered, null when the server refused it. With
  // a result callback the result is requested at once.
  std::shared_future<typename GoalHandle::SharedPtr> async_send_goal(const Goal & goal,
    const SendGoalOptions & options = SendGoalOptions())
  {
    // The promise is shared with the response callback, which fulfils it after this function has
    // returned.
    auto promise = std::make_shared<std::promise<typename GoalHandle::SharedPtr>>();
    std::shared_future<typename GoalHandle::SharedPtr> future(promise->get_future());
    auto goal_request = std::make_shared<typename SendGoalService::Request>();
    goal_request->goal_id.uuid = this->generate_goal_id();
    goal_request->goal = goal;
    GoalInfo goal_info;
    // Only the UUID is known at this point; the stamp is filled in from the server's response.
    goal_info.goal_id.uuid = goal_request->goal_id.uuid;
    goal_client_->async_send_request(goal_request,
      [this, goal_info, options, promise](typename rclcpp::Client<SendGoalService>::SharedFuture response_future) {
        auto goal_response = response_future.get();
        // A refused goal creates no handle and adds nothing to goal_handles_; both the future and
        // the callback get null.
        if (!goal_response->accepted) {
          promise->set_value(nullptr);
          if (options.goal_response_callback) {
            options.goal_response_callback(nullptr);
          }
          return;
        }
        GoalInfo info = goal_info;
        info.stamp = goal_response->stamp;
        typename GoalHandle::SharedPtr goal_handle(
          new GoalHandle(info, options.feedback_callback, options.result_callback));
        {
          // Stored before the promise is fulfilled and the callback runs, so an async_get_result
          // or async_cancel_goal called from the goal response callback finds the handle.
          std::lock_guard<std::recursive_mutex> guard(goal_handles_mutex_);
          goal_handles_[goal_handle->get_goal_id()] = goal_handle;
        }
        promise->set_value(goal_handle);
        if (options.goal_response_callback) {
          options.goal_response_callback(goal_handle);
        }
        // Sends the get_result request now; a later async_get_result on this handle sends no
        // second request.
        if (options.result_callback) {
          this->make_result_aware(goal_handle);
        }
      });
    return future;
  }

  // Throws exceptions::UnknownGoalHandleError for a handle this client does not track.
  std::shared_future<WrappedResult> async_get_result(typename GoalHandle::SharedPtr goal_handle,
    ResultCallback result_callback = nullptr)
  {
    // Entries leave goal_handles_ once the result arrives, so asking again for a finished goal
    // also throws.
    std::lock_guard<std::recursive_mutex> lock(goal_handles_mutex_);
    if (goal_handles_.count(goal_handle->get_goal_id()) == 0) {
      throw exceptions::UnknownGoalHandleError();
    }
    // A null callback keeps the one given at send time.
    if (result_callback) {
      goal_handle->set_result_callback(result_callback);
    }
    this->make_result_aware(goal_handle);
    return goal_handle->async_get_result();
  }

  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goal(
    typename GoalHandle::SharedPtr goal_handle, CancelCallback cancel_callback = nullptr)
  {
    std::lock_guard<std::recursive_mutex> lock(goal_handles_mutex_);
    if (goal_handles_.count(goal_handle->get_goal_id()) == 0) {
      throw exceptions::UnknownGoalHandleError();
    }
    // Names only this goal's UUID; the stamp keeps its default.
    auto cancel_request = std::make_shared<CancelRequest>();
    cancel_request->goal_info.goal_id.uuid = goal_handle->get_goal_id();
    return async_cancel(cancel_request, cancel_callback);
  }

  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_all_goals(
    CancelCallback cancel_callback = nullptr)
  {
    auto cancel_request = std::make_shared<CancelRequest>();
    std::fill(cancel_request->goal_info.goal_id.uuid.begin(), cancel_request->goal_info.goal_id.uuid.end(), 0u);
    return async_cancel(cancel_request, cancel_callback);
  }

  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goals_before(const rclcpp::Time & stamp,
    CancelCallback cancel_callback = nullptr)
  {
    auto cancel_request = std::make_shared<CancelRequest>();
    // This is the same request as async_cancel_all_goals, except that the stamp carries the
    // caller's time.
    std::fill(cancel_request->goal_info.goal_id.uuid.begin(), cancel_request->goal_info.goal_id.uuid.end(), 0u);
    cancel_request->goal_info.stamp = stamp;
    return async_cancel(cancel_request, cancel_callback);
  }

  // Goal handles still waiting for a result get UnawareGoalHandleError through their result future.
  virtual ~Client()
  {
    // Handles already released by their owners are skipped; the rest are invalidated under the
    // lock before the map is emptied.
    std::lock_guard<std::recursive_mutex> guard(goal_handles_mutex_);
    for (auto & entry : goal_handles_) {
      if (auto goal_handle = entry.second.lock()) {
        goal_handle->invalidate(exceptions::UnawareGoalHandleError());
      }
    }
    goal_handles_.clear();
  }

private:
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using CancelService = typename ActionT::Impl::CancelGoalService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using StatusMessage = typename ActionT::Impl::GoalStatusMessage;

  void handle_feedback_message(std::shared_ptr<FeedbackMessage> feedback_message)
  {
    // The user's feedback callback runs while this lock is held.
    std::lock_guard<std::recursive_mutex> guard(goal_handles_mutex_);
    const GoalUUID & goal_id = feedback_message->goal_id.uuid;
    auto it = goal_handles_.find(goal_id);
    if (it == goal_handles_.end()) {
      return;  // feedback of a goal of another client
    }
    typename GoalHandle::SharedPtr goal_handle = it->second.lock();
    if (!goal_handle) {
      goal_handles_.erase(it);  // nobody holds the handle any more
      return;
    }
    // Copies only the typed feedback part of the message into a standalone object for the
    // callback.
    auto feedback = std::make_shared<Feedback>(feedback_message->feedback);
    goal_handle->call_feedback_callback(goal_handle, feedback);
  }

  // One status array covers many goals; entries for goals this client doesn't track are skipped,
  // and expired handles are dropped along the way.
  void handle_status_message(std::shared_ptr<StatusMessage> status_message)
  {
    std::lock_guard<std::recursive_mutex> guard(goal_handles_mutex_);
    for (const auto & status : status_message->status_list) {
      auto it = goal_handles_.find(status.goal_info.goal_id.uuid);
      if (it == goal_handles_.end()) {
        continue;
      }
      typename GoalHandle::SharedPtr goal_handle = it->second.lock();
      if (!goal_handle) {
        goal_handles_.erase(it);
        continue;
      }
      goal_handle->set_status(status.status);
    }
  }

  void make_result_aware(typename GoalHandle::SharedPtr goal_handle)
  {
    // Whatever the cause of an earlier request, such as a send-time result callback followed by
    // async_get_result, a handle marked aware before returns here, so each goal gets a single
    // get_result request.
    if (goal_handle->set_result_awareness(true)) {
      return;  // requested already
    }
    auto goal_result_request = std::make_shared<typename GetResultService::Request>();
    goal_result_request->goal_id.uuid = goal_handle->get_goal_id();
    result_client_->async_send_request(goal_result_request,
      [goal_handle, this](typename rclcpp::Client<GetResultService>::SharedFuture response_future) {
        auto result_response = response_future.get();
        WrappedResult wrapped_result;
        wrapped_result.result = std::make_shared<typename ActionT::Result>();
        *wrapped_result.result = result_response->result;
        wrapped_result.goal_id = goal_handle->get_goal_id();
        // The numeric status in the response becomes the ResultCode.
        wrapped_result.code = static_cast<ResultCode>(result_response->status);
        // The result reaches the handle before its entry is erased; after that, async_get_result
        // and async_cancel_goal on this handle throw.
        goal_handle->set_result(wrapped_result);
        std::lock_guard<std::recursive_mutex> lock(goal_handles_mutex_);
        goal_handles_.erase(goal_handle->get_goal_id());
      });
  }

  std::shared_future<typename CancelResponse::SharedPtr> async_cancel(
    typename CancelRequest::SharedPtr cancel_request, CancelCallback cancel_callback = nullptr)
  {
    auto promise = std::make_shared<std::promise<typename CancelResponse::SharedPtr>>();
    std::shared_future<typename CancelResponse::SharedPtr> future(promise->get_future());
    cancel_client_->async_send_request(cancel_request,
      [cancel_callback, promise](typename rclcpp::Client<CancelService>::SharedFuture response_future) {
        auto response = response_future.get();
        // The future is fulfilled before cancel_callback runs, so the callback can already read
        // it.
        promise->set_value(response);
        if (cancel_callback) {
          cancel_callback(response);
        }
      });
    return future;
  }

  std::shared_ptr<rclcpp::Client<SendGoalService>> goal_client_;
  std::shared_ptr<rclcpp::Client<CancelService>> cancel_client_;
  std::shared_ptr<rclcpp::Client<GetResultService>> result_client_;
  std::shared_ptr<rclcpp::Subscription<FeedbackMessage>> feedback_subscription_;
  std::shared_ptr<rclcpp::Subscription<StatusMessage>> status_subscription_;

  // Weak pointers mean the map never keeps a handle alive; a handle released by its owner is
  // removed the next time feedback or status names it.
  std::map<GoalUUID, typename GoalHandle::WeakPtr> goal_handles_;
  // Recursive because feedback callbacks run while handle_feedback_message holds the lock, and
  // they may call async_cancel_goal or async_get_result, which lock it again on the same thread.
  std::recursive_mutex goal_handles_mutex_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CLIENT_HPP_
