// get_node_<x>_interface(node): the interface of a node given as shared_ptr, raw pointer or reference (or the
// interface itself), for the functions that accept any node kind.
#ifndef RCLCPP__NODE_INTERFACES__DETAIL__GET_NODE_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__DETAIL__GET_NODE_INTERFACE_HPP_

#include <memory>
#include <type_traits>

namespace rclcpp
{
namespace detail
{

template<typename T>
struct is_pointer_like : std::is_pointer<T> {};
template<typename T>
struct is_pointer_like<std::shared_ptr<T>>: std::true_type {};
template<typename T>
struct is_pointer_like<std::unique_ptr<T>>: std::true_type {};

}  // namespace detail
}  // namespace rclcpp

#define RCLCPP_STANDIN_GET_NODE_INTERFACE(InterfaceT, getter) \
  template<typename NodeT> \
  std::shared_ptr<InterfaceT> getter(NodeT && node) \
  { \
    using Plain = std::remove_cv_t<std::remove_reference_t<NodeT>>; \
    if constexpr (std::is_convertible_v<Plain, std::shared_ptr<InterfaceT>>) { \
      return node; \
    } else if constexpr (::rclcpp::detail::is_pointer_like<Plain>::value) { \
      return node->getter(); \
    } else { \
      return node.getter(); \
    } \
  }

#endif  // RCLCPP__NODE_INTERFACES__DETAIL__GET_NODE_INTERFACE_HPP_
