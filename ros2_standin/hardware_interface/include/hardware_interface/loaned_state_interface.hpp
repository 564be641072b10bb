/*
 * Lends a StateInterface by reference for reading, together with an optional callback run when the
 * loan is destroyed. Several loans may refer to one interface, and each must be destroyed before
 * the interface.
 */
#ifndef HARDWARE_INTERFACE__LOANED_STATE_INTERFACE_HPP_
#define HARDWARE_INTERFACE__LOANED_STATE_INTERFACE_HPP_

#include <functional>
#include <string>
#include <utility>

#include "hardware_interface/handle.hpp"

namespace hardware_interface
{

// A claimed state interface (state interfaces are shared: many loans may read one value).
class LoanedStateInterface
{
public:
  using Deleter = std::function<void(void)>;

  explicit LoanedStateInterface(StateInterface & state_interface)
  : LoanedStateInterface(state_interface, nullptr) {}

  LoanedStateInterface(StateInterface & state_interface, Deleter && deleter)
  : state_interface_(state_interface), deleter_(std::forward<Deleter>(deleter)) {}

  LoanedStateInterface(const LoanedStateInterface & other) = delete;

  LoanedStateInterface(LoanedStateInterface && other)
  : state_interface_(other.state_interface_), deleter_(std::move(other.deleter_))
  {
    // Cleared because a moved std::function may keep its target; otherwise both loans would run
    // the deleter.
    other.deleter_ = nullptr;
  }

  // Runs the deleter only while one is still held, so not for a loan built without one or moved
  // from.
  virtual ~LoanedStateInterface()
  {
    if (deleter_) {
      deleter_();
    }
  }

  const std::string get_name() const {return state_interface_.get_name();}
  const std::string & get_interface_name() const {return state_interface_.get_interface_name();}
  const std::string & get_prefix_name() const {return state_interface_.get_prefix_name();}

  // Throws std::runtime_error when the interface has no storage bound.
  double get_value() const {return state_interface_.get_value();}

protected:
  StateInterface & state_interface_;
  Deleter deleter_;
};

}  // namespace hardware_interface

#endif  // HARDWARE_INTERFACE__LOANED_STATE_INTERFACE_HPP_
