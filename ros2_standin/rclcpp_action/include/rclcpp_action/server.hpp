/*
 * Declares the action server in two layers. ServerBase is a waitable whose state lives behind a
 * private implementation; it does the protocol work on type-erased messages and calls back through
 * pure virtuals. Server<ActionT> builds the typed goal and result services and the feedback
 * publisher, hands them down once, and answers those virtuals by casting void pointers to its
 * typed messages. Each accepted goal gets a ServerGoalHandle whose end, execute and feedback
 * lambdas reach the server weakly, and a map of weak handles lets cancel requests find them.
 */
#ifndef RCLCPP_ACTION__SERVER_HPP_
#define RCLCPP_ACTION__SERVER_HPP_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "action_msgs/msg/goal_status.hpp"
#include "builtin_interfaces/msg/time.hpp"
#include "rcl_action/action_server.h"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_clock_interface.hpp"
#include "rclcpp/node_interfaces/node_logging_interface.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/waitable.hpp"
#include "rclcpp_action/server_goal_handle.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

// Both ACCEPT values make call_handle_goal_callback set accepted to true; with DEFER the goal
// stays accepted until its handle's execute() moves it on.
enum class GoalResponse : int8_t
{
  REJECT = 1,
  ACCEPT_AND_EXECUTE = 2,
  ACCEPT_AND_DEFER = 3,
};

// REJECT is also the answer when the goal has no live handle, or when moving an accepted cancel
// into the canceling state throws.
enum class CancelResponse : int8_t
{
  REJECT = 1,
  ACCEPT = 2,
};

// The type-independent half of an action server: the services "<name>/_action/send_goal", ".../cancel_goal" and
// ".../get_result" and the topics ".../feedback" and ".../status", the goals' records, their results and the
// result requests waiting for them, and the expiry of finished goals. The executor serves it as one entity.
class ServerBase : public rclcpp::Waitable
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServerBase)

  ~ServerBase() override;

  bool is_ready() override;
  std::shared_ptr<void> take_data() override;
  void execute(std::shared_ptr<void> & data) override;
  std::optional<std::chrono::nanoseconds> time_until_ready() override;

protected:
  // Protected, so the base exists only as part of a typed server, whose constructor must then call
  // set_typed_endpoints.
  ServerBase(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
    rclcpp::node_interfaces::NodeClockInterface::SharedPtr node_clock,
    rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging,
    const std::string & name, const rcl_action_server_options_t & options);

  // The resolved action name ("/ns/node/name").
  const std::string & action_name() const;
  const rcl_action_server_options_t & options() const;
  rclcpp::node_interfaces::NodeBaseInterface * node_base() const;
  rclcpp::Logger get_logger() const;

  // Hands over the typed endpoints and the typed feedback publication; called once by the typed server's
  // constructor.
  void set_typed_endpoints(rclcpp::ServiceBase::SharedPtr goal_service,
    rclcpp::ServiceBase::SharedPtr result_service,
    std::function<void(std::shared_ptr<void>)> publish_typed_feedback);

  // Entry points of the typed services (executor thread).
  void execute_goal_request_received(std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<void> request);
  void execute_result_request_received(std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<void> request);

  // Both read the id from a type-erased request; message must point to the typed request of the
  // matching service, because its type is never checked.
  virtual GoalUUID get_goal_id_from_goal_request(void * message) = 0;
  virtual GoalUUID get_goal_id_from_result_request(void * message) = 0;
  // Runs the user's goal callback; returns its answer and the typed response (accepted set).
  virtual std::pair<GoalResponse, std::shared_ptr<void>> call_handle_goal_callback(GoalUUID & uuid,
    std::shared_ptr<void> request) = 0;
  virtual CancelResponse call_handle_cancel_callback(const GoalUUID & uuid) = 0;
  virtual void call_goal_accepted_callback(std::shared_ptr<detail::GoalRecord> record, GoalUUID uuid,
    std::shared_ptr<void> goal_request_message) = 0;
  // Builds a typed result response with only its status set; the result field keeps its default
  // value.
  virtual std::shared_ptr<void> create_result_response(decltype(action_msgs::msg::GoalStatus::status) status) = 0;
  // A goal response that refuses the goal.
  virtual std::shared_ptr<void> create_refused_goal_response() = 0;
  // The stamp passed in overwrites the response's stamp before sending, so the response from
  // call_handle_goal_callback need not set one.
  virtual void send_goal_response(rmw_request_id_t & header, std::shared_ptr<void> response,
    const builtin_interfaces::msg::Time & stamp) = 0;
  virtual void send_result_response(rmw_request_id_t & header, std::shared_ptr<void> response) = 0;

  // Publishes every goal the server knows with its state. Throws rclcpp::exceptions::RCLError once the context
  // is shut down.
  void publish_status();
  // Keeps the result of a goal that ended and answers the result requests that wait for it. Throws
  // std::runtime_error "Asked to publish result for goal that does not exist" for an unknown goal, and for every
  // goal once the context is shut down.
  void publish_result(const GoalUUID & uuid, std::shared_ptr<void> result_msg);
  // Publishes a feedback message of the action's type. Throws rclcpp::exceptions::RCLError once the context is
  // shut down.
  void publish_feedback(std::shared_ptr<void> feedback_msg);
  // A goal ended: its result now expires after the result time-out.
  void notify_goal_terminal_state();

private:
  struct Impl;
  std::unique_ptr<Impl> pimpl_;
};

// An action server of one action type.
template<typename ActionT>
class Server : public ServerBase, public std::enable_shared_from_this<Server<ActionT>>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Server)

  using GoalCallback = std::function<GoalResponse(const GoalUUID &, std::shared_ptr<const typename ActionT::Goal>)>;
  using CancelCallback = std::function<CancelResponse(std::shared_ptr<ServerGoalHandle<ActionT>>)>;
  using AcceptedCallback = std::function<void (std::shared_ptr<ServerGoalHandle<ActionT>>)>;

  Server(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
    rclcpp::node_interfaces::NodeClockInterface::SharedPtr node_clock,
    rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging,
    const std::string & name, const rcl_action_server_options_t & options,
    GoalCallback handle_goal, CancelCallback handle_cancel, AcceptedCallback handle_accepted)
  : ServerBase(node_base, node_clock, node_logging, name, options),
    handle_goal_(handle_goal), handle_cancel_(handle_cancel), handle_accepted_(handle_accepted)
  {
    using Header = std::shared_ptr<rmw_request_id_t>;
    // The service callbacks capture the raw this and are held by the services, which are members
    // of this server.
    goal_service_ = std::make_shared<rclcpp::Service<SendGoalService>>(this->node_base(),
        this->action_name() + "/_action/send_goal",
        [this](Header header, std::shared_ptr<typename SendGoalService::Request> request) {
          this->execute_goal_request_received(header, request);
        }, this->options().goal_service_qos);
    result_service_ = std::make_shared<rclcpp::Service<GetResultService>>(this->node_base(),
        this->action_name() + "/_action/get_result",
        [this](Header header, std::shared_ptr<typename GetResultService::Request> request) {
          this->execute_result_request_received(header, request);
        }, this->options().result_service_qos);
    // The rmw feedback profile supplies both the history and depth used to initialise the QoS and
    // all of its remaining settings.
    const auto & fq = this->options().feedback_topic_qos;
    feedback_publisher_ = std::make_shared<rclcpp::Publisher<FeedbackMessage>>(this->node_base(),
        this->action_name() + "/_action/feedback", rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(fq), fq),
        rclcpp::PublisherOptions());
    // The feedback lambda casts its argument to FeedbackMessage without checking, so only this
    // action's feedback messages may be passed down, as the publish_feedback lambda in
    // call_goal_accepted_callback does.
    this->set_typed_endpoints(goal_service_, result_service_, [this](std::shared_ptr<void> message) {
        feedback_publisher_->publish(*std::static_pointer_cast<FeedbackMessage>(message));
      });
  }

  virtual ~Server() = default;

protected:
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;

  GoalUUID get_goal_id_from_goal_request(void * message) override
  {
    return static_cast<typename SendGoalService::Request *>(message)->goal_id.uuid;
  }

  GoalUUID get_goal_id_from_result_request(void * message) override
  {
    return static_cast<typename GetResultService::Request *>(message)->goal_id.uuid;
  }

  std::pair<GoalResponse, std::shared_ptr<void>> call_handle_goal_callback(GoalUUID & uuid,
    std::shared_ptr<void> message) override
  {
    auto request = std::static_pointer_cast<typename SendGoalService::Request>(message);
    // Aliasing constructor: goal points at the request's goal field but shares ownership of the
    // whole request, so the user's callback can keep the goal after the request would otherwise be
    // released.
    auto goal = std::shared_ptr<typename ActionT::Goal>(request, &request->goal);
    GoalResponse user_response = handle_goal_(uuid, goal);
    auto ros_response = std::make_shared<typename SendGoalService::Response>();
    // REJECT leaves accepted false; the user's own answer is returned alongside so that execute
    // and defer stay distinguishable.
    ros_response->accepted = GoalResponse::ACCEPT_AND_EXECUTE == user_response ||
      GoalResponse::ACCEPT_AND_DEFER == user_response;
    return std::make_pair(user_response, ros_response);
  }

  CancelResponse call_handle_cancel_callback(const GoalUUID & uuid) override
  {
    std::shared_ptr<ServerGoalHandle<ActionT>> goal_handle;
    {
      // The lock covers only the lookup. If this function ends up holding the last reference, the
      // handle's destructor runs at return, after the lock is released, and that destructor can
      // reach goal_handles_mutex_ again through on_terminal_state.
      std::lock_guard<std::mutex> lock(goal_handles_mutex_);
      auto element = goal_handles_.find(uuid);
      if (element != goal_handles_.end()) {
        goal_handle = element->second.lock();
      }
    }
    CancelResponse resp = CancelResponse::REJECT;
    if (goal_handle) {
      resp = handle_cancel_(goal_handle);
      if (CancelResponse::ACCEPT == resp) {
        try {
          // If moving the goal to canceling throws std::runtime_error, the answer becomes REJECT
          // even though the user's callback accepted.
          goal_handle->_cancel_goal();
        } catch (const std::runtime_error &) {
          return CancelResponse::REJECT;
        }
      }
    }
    return resp;
  }

  void call_goal_accepted_callback(std::shared_ptr<detail::GoalRecord> record, GoalUUID uuid,
    std::shared_ptr<void> goal_request_message) override
  {
    // shared_from_this requires the server to be owned by a shared pointer, as create_server
    // arranges. The lambdas keep only a weak reference, so a handle held by user code does not
    // keep the server alive, and once the server is gone they do nothing.
    std::weak_ptr<Server<ActionT>> weak_this = this->shared_from_this();

    auto on_terminal_state = [weak_this](const GoalUUID & goal_uuid, std::shared_ptr<void> result_message) {
        auto shared_this = weak_this.lock();
        if (!shared_this) {
          return;
        }
        // The result is stored and waiting requests answered before the status is published and
        // expiry starts; the entry is erased last, after which cancel requests for this id are
        // rejected. If publish_result throws, none of the later steps run.
        shared_this->publish_result(goal_uuid, result_message);
        shared_this->publish_status();
        shared_this->notify_goal_terminal_state();
        std::lock_guard<std::mutex> lock(shared_this->goal_handles_mutex_);
        shared_this->goal_handles_.erase(goal_uuid);
      };
    auto on_executing = [weak_this](const GoalUUID &) {
        auto shared_this = weak_this.lock();
        if (shared_this) {
          shared_this->publish_status();
        }
      };
    auto publish_feedback = [weak_this](std::shared_ptr<FeedbackMessage> feedback_msg) {
        auto shared_this = weak_this.lock();
        if (shared_this) {
          shared_this->publish_feedback(std::static_pointer_cast<void>(feedback_msg));
        }
      };

    auto request = std::static_pointer_cast<typename SendGoalService::Request>(goal_request_message);
    auto goal = std::shared_ptr<const typename ActionT::Goal>(request, &request->goal);
    // The handle's constructor is protected; this class reaches it as a friend, which is why plain
    // new is used instead of make_shared.
    std::shared_ptr<ServerGoalHandle<ActionT>> goal_handle(new ServerGoalHandle<ActionT>(
        record, uuid, goal, on_terminal_state, on_executing, publish_feedback));
    {
      std::lock_guard<std::mutex> lock(goal_handles_mutex_);
      // Stores a weak reference only; a second goal with the same id replaces the earlier entry.
      goal_handles_[uuid] = goal_handle;
    }
    // The user must keep a copy of the handle. Otherwise the local reference is the last one, and
    // when this function returns, the destructor cancels the goal with an empty result; the mutex
    // is already free at that point.
    handle_accepted_(goal_handle);
  }

  std::shared_ptr<void> create_result_response(decltype(action_msgs::msg::GoalStatus::status) status) override
  {
    auto result = std::make_shared<typename GetResultService::Response>();
    result->status = status;
    return std::static_pointer_cast<void>(result);
  }

  std::shared_ptr<void> create_refused_goal_response() override
  {
    return std::make_shared<typename SendGoalService::Response>();
  }

  void send_goal_response(rmw_request_id_t & header, std::shared_ptr<void> response,
    const builtin_interfaces::msg::Time & stamp) override
  {
    auto typed = std::static_pointer_cast<typename SendGoalService::Response>(response);
    typed->stamp = stamp;
    goal_service_->send_response(header, *typed);
  }

  void send_result_response(rmw_request_id_t & header, std::shared_ptr<void> response) override
  {
    result_service_->send_response(header, *std::static_pointer_cast<typename GetResultService::Response>(response));
  }

private:
  GoalCallback handle_goal_;
  CancelCallback handle_cancel_;
  AcceptedCallback handle_accepted_;

  std::shared_ptr<rclcpp::Service<SendGoalService>> goal_service_;
  std::shared_ptr<rclcpp::Service<GetResultService>> result_service_;
  std::shared_ptr<rclcpp::Publisher<FeedbackMessage>> feedback_publisher_;

  std::mutex goal_handles_mutex_;
  // Holds weak references only, so the handles' lifetime is up to user code. Entries are erased in
  // on_terminal_state, which runs when a goal ends or when its last handle cancels it in the
  // destructor.
  std::map<GoalUUID, std::weak_ptr<ServerGoalHandle<ActionT>>> goal_handles_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__SERVER_HPP_
