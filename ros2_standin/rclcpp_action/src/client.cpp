/*
 * Implements the type-independent client. It stores the five endpoints a typed client hands over
 * and reports the server ready only when all five see it. It serves those endpoints to the
 * executor as one waitable, taking from the first ready endpoint and later running that same
 * endpoint. It also draws random goal ids.
 */
#include "rclcpp_action/client.hpp"

#include <string>
#include <utility>

#include "rclcpp/utilities.hpp"

namespace rclcpp_action
{

namespace
{
struct TakenEntityData
{
  rclcpp::Waitable * entity;
  std::shared_ptr<void> data;
};
}  // namespace

// The random engine is seeded once from std::random_device, and the action name is resolved
// through the node before it is stored.
ClientBase::ClientBase(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
  rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging,
  const std::string & action_name, const rcl_action_client_options_t & options)
: node_base_(node_base),
  action_name_(node_base->resolve_topic_or_service_name(action_name, false)),
  options_(options),
  logger_(node_logging->get_logger().get_child("rclcpp_action")),
  random_engine_(std::random_device{}())
{}

ClientBase::~ClientBase() = default;

void ClientBase::set_entities(rclcpp::SubscriptionBase::SharedPtr feedback,
  rclcpp::SubscriptionBase::SharedPtr status, rclcpp::ClientBase::SharedPtr goal,
  rclcpp::ClientBase::SharedPtr cancel, rclcpp::ClientBase::SharedPtr result)
{
  feedback_ = std::move(feedback);
  status_ = std::move(status);
  goal_ = std::move(goal);
  cancel_ = std::move(cancel);
  result_ = std::move(result);
  // entities_ fixes the polling order as feedback, status, goal, cancel, result, so is_ready and
  // take_data favour earlier entries when several are ready; set_entities must run before any
  // member uses these pointers.
  entities_ = {feedback_, status_, goal_, cancel_, result_};
}

bool ClientBase::action_server_is_ready() const
{
  return goal_->service_is_ready() && cancel_->service_is_ready() && result_->service_is_ready() &&
         feedback_->get_publisher_count() > 0 && status_->get_publisher_count() > 0;
}

bool ClientBase::wait_for_action_server_nanoseconds(std::chrono::nanoseconds timeout)
{
  auto context = node_base_->get_context();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!action_server_is_ready()) {
    if (!context->is_valid()) {
      return false;
    }
    // A negative timeout waits until the server is ready or the context ends, polling every 10 ms.
    // With a zero timeout the deadline has already passed, so there is exactly one check, and a
    // server that is not ready yields false at once.
    if (timeout >= std::chrono::nanoseconds::zero() && std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    context->sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool ClientBase::is_ready()
{
  for (const auto & entity : entities_) {
    if (entity->is_ready()) {
      return true;
    }
  }
  return false;
}

// When a ready entity yields no data, the next one is tried; nullptr means nothing could be taken.
std::shared_ptr<void> ClientBase::take_data()
{
  for (const auto & entity : entities_) {
    if (entity->is_ready()) {
      if (auto data = entity->take_data()) {
        return std::make_shared<TakenEntityData>(TakenEntityData{entity.get(), std::move(data)});
      }
    }
  }
  return nullptr;
}

// data must come from this object's take_data because the cast is unchecked; the raw entity
// pointer stays valid only while entities_ holds that entity.
void ClientBase::execute(std::shared_ptr<void> & data)
{
  auto taken = std::static_pointer_cast<TakenEntityData>(data);
  taken->entity->execute(taken->data);
}

GoalUUID ClientBase::generate_goal_id()
{
  GoalUUID goal_id;
  std::uniform_int_distribution<int> distribution(0, 255);
  // The lock lets concurrent callers use the shared engine one at a time; each of the 16 bytes is
  // uniform over 0 to 255.
  std::lock_guard<std::mutex> lock(random_mutex_);
  for (auto & byte : goal_id) {
    byte = static_cast<uint8_t>(distribution(random_engine_));
  }
  return goal_id;
}

}  // namespace rclcpp_action
