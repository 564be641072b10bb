#ifndef SEMANTIC_COMPONENTS__SEMANTIC_COMPONENT_INTERFACE_HPP_
#define SEMANTIC_COMPONENTS__SEMANTIC_COMPONENT_INTERFACE_HPP_

#include <functional>
#include <string>
#include <vector>

#include "controller_interface/helpers.hpp"
#include "hardware_interface/loaned_state_interface.hpp"

namespace semantic_components
{

// A group of state interfaces read as one thing (a sensor), named "<name>/1" ... "<name>/<size>" unless a
// derived class names them.
template<typename MessageReturnType>
class SemanticComponentInterface
{
public:
  explicit SemanticComponentInterface(const std::string & name, size_t size = 0)
  {
    name_ = name;
    interface_names_.reserve(size);
    state_interfaces_.reserve(size);
  }

  ~SemanticComponentInterface() = default;

  // Picks the component's interfaces, in the order of its names, from the controller's loans.
  bool assign_loaned_state_interfaces(std::vector<hardware_interface::LoanedStateInterface> & state_interfaces)
  {
    return controller_interface::get_ordered_interfaces(state_interfaces, interface_names_, "", state_interfaces_);
  }

  void release_interfaces() {state_interfaces_.clear();}

  // The names are made once, one per reserved entry, counting from 1.
  virtual std::vector<std::string> get_state_interface_names()
  {
    if (interface_names_.empty()) {
      for (auto i = 0u; i < interface_names_.capacity(); ++i) {
        interface_names_.emplace_back(name_ + "/" + std::to_string(i + 1));
      }
    }
    return interface_names_;
  }

  // Appends the values; refused unless values has room for exactly one value per interface.
  bool get_values(std::vector<double> & values) const
  {
    if (values.capacity() != state_interfaces_.size()) {
      return false;
    }
    for (size_t i = 0; i < state_interfaces_.size(); ++i) {
      values.emplace_back(state_interfaces_[i].get().get_value());
    }
    return true;
  }

  bool get_values_as_message(MessageReturnType & /* message */) {return false;}

protected:
  std::string name_;
  std::vector<std::string> interface_names_;
  std::vector<std::reference_wrapper<hardware_interface::LoanedStateInterface>> state_interfaces_;
};

}  // namespace semantic_components

#endif  // SEMANTIC_COMPONENTS__SEMANTIC_COMPONENT_INTERFACE_HPP_
