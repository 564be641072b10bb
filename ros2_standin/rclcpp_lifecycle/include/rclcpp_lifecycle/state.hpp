#ifndef RCLCPP_LIFECYCLE__STATE_HPP_
#define RCLCPP_LIFECYCLE__STATE_HPP_

#include <cstdint>
#include <string>

namespace rclcpp_lifecycle
{

// A state of the lifecycle state machine: its id (lifecycle_msgs/msg/State) and its lower-case label.
class State
{
public:
  // The "unknown" state (id 0).
  State();
  State(uint8_t id, const std::string & label);
  virtual ~State() = default;

  State(const State &) = default;
  State & operator=(const State &) = default;

  uint8_t id() const;
  std::string label() const;

private:
  uint8_t id_;
  std::string label_;
};

}  // namespace rclcpp_lifecycle

#endif  // RCLCPP_LIFECYCLE__STATE_HPP_
