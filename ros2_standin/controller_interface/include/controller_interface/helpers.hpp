#ifndef CONTROLLER_INTERFACE__HELPERS_HPP_
#define CONTROLLER_INTERFACE__HELPERS_HPP_

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace controller_interface
{

// Appends to ordered_interfaces, name by name, every interface that matches: with an interface_type, the
// interface of that type whose prefix is the name (or whose full name is name/type); without one, the interface
// whose full name is the name. The output is not cleared first. True when there is exactly one match per name
// in total.
template<typename T>
bool get_ordered_interfaces(std::vector<T> & unordered_interfaces, const std::vector<std::string> & ordered_names,
  const std::string & interface_type, std::vector<std::reference_wrapper<T>> & ordered_interfaces)
{
  for (const auto & name : ordered_names) {
    for (auto & interface : unordered_interfaces) {
      if (!interface_type.empty()) {
        if (name == interface.get_prefix_name() && interface_type == interface.get_interface_name()) {
          ordered_interfaces.push_back(std::ref(interface));
        } else if (name + "/" + interface_type == interface.get_name()) {
          ordered_interfaces.push_back(std::ref(interface));
        }
      } else {
        if (name == interface.get_name()) {
          ordered_interfaces.push_back(std::ref(interface));
        }
      }
    }
  }
  return ordered_names.size() == ordered_interfaces.size();
}

inline bool interface_list_contains_interface_type(const std::vector<std::string> & interface_type_list,
  const std::string & interface_type)
{
  return std::find(interface_type_list.begin(), interface_type_list.end(), interface_type) !=
         interface_type_list.end();
}

}  // namespace controller_interface

#endif  // CONTROLLER_INTERFACE__HELPERS_HPP_
