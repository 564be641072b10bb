/*
 * Implements State as a plain id and label pair; a default State is PRIMARY_STATE_UNKNOWN labelled
 * unknown, and label() returns a copy.
 */
#include "rclcpp_lifecycle/state.hpp"

#include "lifecycle_msgs/msg/state.hpp"

namespace rclcpp_lifecycle
{

State::State() : State(lifecycle_msgs::msg::State::PRIMARY_STATE_UNKNOWN, "unknown") {}

State::State(uint8_t id, const std::string & label) : id_(id), label_(label) {}

uint8_t State::id() const {return id_;}
std::string State::label() const {return label_;}

}  // namespace rclcpp_lifecycle
