/*
 * Names the 16-byte goal id and the action message types, and gives the id the std::less and
 * std::hash specializations used by ordered and hashed containers keyed by it.
 */
#ifndef RCLCPP_ACTION__TYPES_HPP_
#define RCLCPP_ACTION__TYPES_HPP_

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "action_msgs/msg/goal_info.hpp"
#include "action_msgs/msg/goal_status.hpp"
#include "rcl_action/types.h"

#define UUID_SIZE 16

namespace rclcpp_action
{

using GoalUUID = std::array<uint8_t, UUID_SIZE>;
using GoalStatus = action_msgs::msg::GoalStatus;
using GoalInfo = action_msgs::msg::GoalInfo;

// The id's bytes in hexadecimal, each without leading zero.
std::string to_string(const GoalUUID & goal_id);

}  // namespace rclcpp_action

namespace std
{
template<>
struct less<rclcpp_action::GoalUUID>
{
  bool operator()(const rclcpp_action::GoalUUID & lhs, const rclcpp_action::GoalUUID & rhs) const
  {
    return lhs < rhs;
  }
};

template<>
struct hash<rclcpp_action::GoalUUID>
{
  // Each byte is added once per byte position of size_t, so the result is the byte sum times
  // 0x0101010101010101 on an 8-byte size_t; an id whose only non-zero byte is 2 hashes to
  // 0x0202020202020202, wherever that byte sits.
  size_t operator()(const rclcpp_action::GoalUUID & uuid) const noexcept
  {
    size_t result = 0;
    for (size_t i = 0; i < uuid.size(); ++i) {
      for (size_t b = 0; b < sizeof(size_t); ++b) {
        size_t part = uuid[i];
        result += part << CHAR_BIT * b;
      }
    }
    return result;
  }
};
}  // namespace std

#endif  // RCLCPP_ACTION__TYPES_HPP_
