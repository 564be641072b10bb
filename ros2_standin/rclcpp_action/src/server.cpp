/*
 * Action server core, independent of the goal, result and feedback message types. It owns the
 * cancel service and status publisher, and receives the typed goal and result services plus a
 * feedback function through set_typed_endpoints, which must come before the executor polls it. As
 * a waitable, take_data picks one ready source and execute runs it, so goal, cancel and result
 * requests and the removal of expired goals all happen on the executor thread. One recursive mutex
 * guards the goal list, the stored results and the parked result requests. Records of accepted
 * goals are handed to the accepted callback, and their state changes reach clients through
 * publish_status and publish_result.
 */
#include "rclcpp_action/server.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "goal_rules.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rcl_action/types.h"

namespace rclcpp_action
{

namespace
{

// Tags what take_data took, so execute can route it back to the source it came from.
enum class Work {Goal, Cancel, Result, Expired};

struct TakenWork
{
  Work kind;
  // Whatever that source's own take_data returned, passed back to it unchanged. It is null for
  // Expired.
  std::shared_ptr<void> data;
};

builtin_interfaces::msg::Time to_msg(int64_t ns)
{
  builtin_interfaces::msg::Time t;
  // For example, 1500000000 ns becomes sec 1 and nanosec 500000000.
  t.sec = static_cast<int32_t>(ns / 1000000000LL);
  t.nanosec = static_cast<uint32_t>(ns % 1000000000LL);
  return t;
}

}  // namespace

struct ServerBase::Impl
{
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base;
  rclcpp::node_interfaces::NodeClockInterface::SharedPtr node_clock;
  rclcpp::Logger logger = rclcpp::get_logger("rclcpp_action");
  std::string action_name;
  rcl_action_server_options_t options;

  rclcpp::ServiceBase::SharedPtr goal_service;
  rclcpp::ServiceBase::SharedPtr result_service;
  std::shared_ptr<rclcpp::Service<action_msgs::srv::CancelGoal>> cancel_service;
  std::shared_ptr<rclcpp::Publisher<action_msgs::msg::GoalStatusArray>> status_publisher;
  std::function<void(std::shared_ptr<void>)> publish_typed_feedback;

  // Guards everything below; recursive because goal threads end goals while the executor may be in here.
  std::recursive_mutex mutex;
  // The expiry pass erases by index into this vector, so the order must match the views() snapshot
  // it was computed from.
  std::vector<std::shared_ptr<detail::GoalRecord>> goals;  // in order of acceptance
  // Result messages already published, kept until the goal expires so that a late get_result
  // request is answered at once.
  std::map<GoalUUID, std::shared_ptr<void>> results;
  // Headers of get_result requests that came before the goal had a result. publish_result answers
  // and clears them; expiry erases them together with the goal.
  std::map<GoalUUID, std::vector<rmw_request_id_t>> result_requests;

  // This is the same clock that stamps accepted goals, so ages computed from it compare like with
  // like.
  int64_t now_ns() const {return node_clock->get_clock()->now().nanoseconds();}

  // As rcl_action's server: once its context is shut down, its feedback and status publishers are invalid and so
  // is the server; it then knows no goal and publishes nothing.
  bool server_valid() const {return node_base->get_context()->is_valid();}

  // Marked noreturn so callers can rely on it leaving the function.
  [[noreturn]] static void throw_server_invalid(const std::string & prefix)
  {
    throw rclcpp::exceptions::RCLError(RCL_RET_ACTION_SERVER_INVALID, "feedback publisher is invalid", prefix);
  }

  // Copies each record's info and state into a GoalView. The caller must hold the mutex so the
  // goal list cannot change during the copy; each record locks only itself for each read.
  std::vector<detail::GoalView> views()
  {
    std::vector<detail::GoalView> out;
    out.reserve(goals.size());
    for (const auto & g : goals) {
      out.push_back(detail::GoalView{g->info(), g->state()});
    }
    return out;
  }

  bool goal_exists(const GoalUUID & uuid)
  {
    return std::any_of(goals.begin(), goals.end(),
             [&](const std::shared_ptr<detail::GoalRecord> & g) {return g->info().goal_id.uuid == uuid;});
  }

  // True only when some finished goal has zero time left, that is, has already expired. It takes
  // the lock itself so is_ready and take_data can call it without holding it.
  bool expired_goals_pending()
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto next = detail::time_until_next_expiry(views(), now_ns(), options.result_timeout.nanoseconds);
    return next && *next == 0;
  }
};

ServerBase::ServerBase(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
  rclcpp::node_interfaces::NodeClockInterface::SharedPtr node_clock,
  rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging,
  const std::string & name, const rcl_action_server_options_t & options)
: pimpl_(std::make_unique<Impl>())
{
  pimpl_->node_base = node_base;
  pimpl_->node_clock = node_clock;
  pimpl_->logger = node_logging->get_logger().get_child("rclcpp_action");
  pimpl_->options = options;
  // Resolved once so every endpoint name below is built from the full name; for example,
  // "~/command" on node gripper_server gives "/gripper_server/command".
  pimpl_->action_name = node_base->resolve_topic_or_service_name(name, false);

  using Header = std::shared_ptr<rmw_request_id_t>;
  using CancelRequest = action_msgs::srv::CancelGoal::Request;
  // The callback reaches server state through impl and the user's cancel handler through this.
  Impl * impl = pimpl_.get();
  pimpl_->cancel_service = std::make_shared<rclcpp::Service<action_msgs::srv::CancelGoal>>(node_base.get(),
      pimpl_->action_name + "/_action/cancel_goal",
      [this, impl](Header header, std::shared_ptr<CancelRequest> request) {
        // Selection happens in an immediately invoked lambda, so the lock is released before the
        // user's cancel callbacks run.
        auto selection = [&] {
            std::lock_guard<std::recursive_mutex> lock(impl->mutex);
            return detail::select_goals_to_cancel(impl->views(), request->goal_info);
          }();
        auto response = std::make_shared<action_msgs::srv::CancelGoal::Response>();
        response->return_code = selection.return_code;
        for (const auto & info : selection.goals) {
          // Each selected goal is put to the user separately. If two goals are selected and one is
          // refused, only the other is listed and the code stays ERROR_NONE.
          if (call_handle_cancel_callback(info.goal_id.uuid) == CancelResponse::ACCEPT) {
            response->goals_canceling.push_back(info);
          }
        }
        // Every goal named refused by the user: the request as a whole is refused.
        if (!selection.goals.empty() && response->goals_canceling.empty()) {
          response->return_code = action_msgs::srv::CancelGoal::Response::ERROR_REJECTED;
        }
        // Status is published only when at least one goal was accepted for canceling, before the
        // client gets the response.
        if (!response->goals_canceling.empty()) {
          publish_status();
        }
        impl->cancel_service->send_response(*header, *response);
      }, options.cancel_service_qos);
  const auto & sq = options.status_topic_qos;
  // The QoS takes history and depth from the rmw profile and then the rest of its policies.
  pimpl_->status_publisher = std::make_shared<rclcpp::Publisher<action_msgs::msg::GoalStatusArray>>(
      node_base.get(), pimpl_->action_name + "/_action/status",
      rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(sq), sq), rclcpp::PublisherOptions());
}

ServerBase::~ServerBase() = default;

const std::string & ServerBase::action_name() const {return pimpl_->action_name;}
const rcl_action_server_options_t & ServerBase::options() const {return pimpl_->options;}
rclcpp::node_interfaces::NodeBaseInterface * ServerBase::node_base() const {return pimpl_->node_base.get();}
rclcpp::Logger ServerBase::get_logger() const {return pimpl_->logger;}

void ServerBase::set_typed_endpoints(rclcpp::ServiceBase::SharedPtr goal_service,
  rclcpp::ServiceBase::SharedPtr result_service, std::function<void(std::shared_ptr<void>)> publish_typed_feedback)
{
  pimpl_->goal_service = std::move(goal_service);
  pimpl_->result_service = std::move(result_service);
  pimpl_->publish_typed_feedback = std::move(publish_typed_feedback);
}

bool ServerBase::is_ready()
{
  // Ready when any service has a request waiting or some finished goal has already expired.
  return pimpl_->goal_service->is_ready() || pimpl_->cancel_service->is_ready() ||
         pimpl_->result_service->is_ready() || pimpl_->expired_goals_pending();
}

// Sources are tried in a fixed order. One that reports ready but yields no data is passed over for
// the next, and null means nothing could be taken.
std::shared_ptr<void> ServerBase::take_data()
{
  // Goal requests first, then cancel requests, result requests and expired goals.
  const std::pair<Work, rclcpp::Waitable *> sources[] = {
    {Work::Goal, pimpl_->goal_service.get()},
    {Work::Cancel, pimpl_->cancel_service.get()},
    {Work::Result, pimpl_->result_service.get()},
  };
  for (const auto & [kind, source] : sources) {
    if (source->is_ready()) {
      if (auto data = source->take_data()) {
        return std::make_shared<TakenWork>(TakenWork{kind, std::move(data)});
      }
    }
  }
  if (pimpl_->expired_goals_pending()) {
    // No data is carried: execute recomputes which goals expired, under the lock, at the time it
    // runs.
    return std::make_shared<TakenWork>(TakenWork{Work::Expired, nullptr});
  }
  return nullptr;
}

void ServerBase::execute(std::shared_ptr<void> & data)
{
  // Data always comes from take_data above, so the cast to TakenWork holds.
  auto work = std::static_pointer_cast<TakenWork>(data);
  switch (work->kind) {
    case Work::Goal:
      pimpl_->goal_service->execute(work->data);
      break;
    case Work::Cancel:
      pimpl_->cancel_service->execute(work->data);
      break;
    case Work::Result:
      pimpl_->result_service->execute(work->data);
      break;
    case Work::Expired: {
        std::lock_guard<std::recursive_mutex> lock(pimpl_->mutex);
        auto expired = detail::expired_goals(pimpl_->views(), pimpl_->now_ns(),
            pimpl_->options.result_timeout.nanoseconds);
        // Indexes are walked backwards so erasing one does not shift those still to come. With {1,
        // 3}, erasing 1 first would make index 3 point at the goal that used to be at 4.
        for (auto it = expired.rbegin(); it != expired.rend(); ++it) {
          GoalUUID uuid = pimpl_->goals[*it]->info().goal_id.uuid;
          // After this, a get_result request for the goal finds it unknown and gets
          // STATUS_UNKNOWN.
          pimpl_->results.erase(uuid);
          pimpl_->result_requests.erase(uuid);
          pimpl_->goals.erase(pimpl_->goals.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        break;
      }
  }
}

// Tells the executor how long it may sleep before the next expiry. It returns 0 when a goal has
// already expired, and nothing when no goal has finished, so no timed wake-up is needed.
std::optional<std::chrono::nanoseconds> ServerBase::time_until_ready()
{
  std::lock_guard<std::recursive_mutex> lock(pimpl_->mutex);
  auto next = detail::time_until_next_expiry(pimpl_->views(), pimpl_->now_ns(),
      pimpl_->options.result_timeout.nanoseconds);
  if (!next) {
    return std::nullopt;
  }
  return std::chrono::nanoseconds(*next);
}

void ServerBase::execute_goal_request_received(std::shared_ptr<rmw_request_id_t> header,
  std::shared_ptr<void> request)
{
  GoalUUID uuid = get_goal_id_from_goal_request(request.get());
  bool duplicate;
  {
    std::lock_guard<std::recursive_mutex> lock(pimpl_->mutex);
    // Only the check runs under the lock; the user's goal callback below runs without it.
    duplicate = pimpl_->goal_exists(uuid);
  }
  if (duplicate) {
    // A goal id in use already: refused, the goal that has it goes on.
    RCLCPP_ERROR(pimpl_->logger, "Refused a goal request with the id of a known goal %s",
      to_string(uuid).c_str());
    auto refused = create_refused_goal_response();
    // A refused response carries a zero stamp.
    send_goal_response(*header, refused, builtin_interfaces::msg::Time());
    return;
  }

  auto response_pair = call_handle_goal_callback(uuid, request);
  const GoalResponse status = response_pair.first;
  // Any other answer from the user counts as a refusal.
  const bool accepted = status == GoalResponse::ACCEPT_AND_EXECUTE || status == GoalResponse::ACCEPT_AND_DEFER;

  GoalInfo info;
  info.goal_id.uuid = uuid;
  // One stamp serves both the response and the record, so the client's view of acceptance and the
  // expiry clock agree.
  info.stamp = to_msg(pimpl_->now_ns());
  send_goal_response(*header, response_pair.second,
    accepted ? info.stamp : builtin_interfaces::msg::Time());
  if (!accepted) {
    return;
  }

  auto record = std::make_shared<detail::GoalRecord>(info);
  {
    std::lock_guard<std::recursive_mutex> lock(pimpl_->mutex);
    pimpl_->goals.push_back(record);
  }
  // The goal is moved to EXECUTING before the accepted callback, so the callback already sees
  // is_executing() as true. Deferred goals stay ACCEPTED until their handle calls execute().
  if (status == GoalResponse::ACCEPT_AND_EXECUTE) {
    record->update(GOAL_EVENT_EXECUTE);
  }
  // Status is published before user code gets the goal, so the first status a client sees lists
  // it.
  publish_status();
  call_goal_accepted_callback(record, uuid, request);
}

void ServerBase::execute_result_request_received(std::shared_ptr<rmw_request_id_t> header,
  std::shared_ptr<void> request)
{
  GoalUUID uuid = get_goal_id_from_result_request(request.get());
  std::shared_ptr<void> response;
  {
    std::lock_guard<std::recursive_mutex> lock(pimpl_->mutex);
    if (!pimpl_->goal_exists(uuid)) {
      // Unknown goals, including expired ones, are answered at once.
      response = create_result_response(action_msgs::msg::GoalStatus::STATUS_UNKNOWN);
    } else {
      auto it = pimpl_->results.find(uuid);
      if (it != pimpl_->results.end()) {
        response = it->second;
      } else {
        // No result yet: the header is parked and nothing is sent now. Several requests for the
        // same goal all wait here until publish_result.
        pimpl_->result_requests[uuid].push_back(*header);
        return;
      }
    }
  }
  // The response is sent after the lock is released.
  send_result_response(*header, response);
}

void ServerBase::publish_status()
{
  action_msgs::msg::GoalStatusArray status_array;
  {
    std::lock_guard<std::recursive_mutex> lock(pimpl_->mutex);
    // Throws RCLError once the context is shut down. Otherwise the goal list is copied under the
    // lock and published outside it.
    if (!pimpl_->server_valid()) {
      Impl::throw_server_invalid("failed to get goal handles");
    }
    for (const auto & goal : pimpl_->goals) {
      action_msgs::msg::GoalStatus status;
      status.goal_info = goal->info();
      status.status = goal->state();
      status_array.status_list.push_back(status);
    }
  }
  pimpl_->status_publisher->publish(status_array);
}

void ServerBase::publish_result(const GoalUUID & uuid, std::shared_ptr<void> result_msg)
{
  std::lock_guard<std::recursive_mutex> lock(pimpl_->mutex);
  // Throws std::runtime_error, not RCLError, both for a goal no longer listed and for a server
  // whose context was shut down.
  if (!pimpl_->server_valid() || !pimpl_->goal_exists(uuid)) {
    throw std::runtime_error("Asked to publish result for goal that does not exist");
  }
  // The result is stored before parked requests are answered, so a request arriving later finds it
  // too.
  pimpl_->results[uuid] = result_msg;
  auto it = pimpl_->result_requests.find(uuid);
  if (it != pimpl_->result_requests.end()) {
    for (auto & header : it->second) {
      send_result_response(header, result_msg);
    }
    pimpl_->result_requests.erase(it);
  }
}

void ServerBase::publish_feedback(std::shared_ptr<void> feedback_msg)
{
  std::lock_guard<std::recursive_mutex> lock(pimpl_->mutex);
  // Throws RCLError once the context is shut down; otherwise it hands the message to the typed
  // feedback function.
  if (!pimpl_->server_valid()) {
    Impl::throw_server_invalid("Failed to publish feedback");
  }
  pimpl_->publish_typed_feedback(feedback_msg);
}

// Wakes the executor so it asks time_until_ready() again and schedules the expiry of the goal that
// just ended.
void ServerBase::notify_goal_terminal_state()
{
  // The executor recomputes its wake-up time from time_until_ready().
  pimpl_->node_base->get_context()->get_wake_signal().notify();
}

}  // namespace rclcpp_action
