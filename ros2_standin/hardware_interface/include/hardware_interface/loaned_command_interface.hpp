/*
 * Lends a CommandInterface by reference, together with an optional callback run when the loan is
 * destroyed. Name and value calls forward to the interface. The loan owns nothing else, so the
 * interface must outlive it.
 */
#ifndef HARDWARE_INTERFACE__LOANED_COMMAND_INTERFACE_HPP_
#define HARDWARE_INTERFACE__LOANED_COMMAND_INTERFACE_HPP_

#include <functional>
#include <string>
#include <utility>

#include "hardware_interface/handle.hpp"

namespace hardware_interface
{

// A claimed command interface. Destroying the loan releases the claim.
class LoanedCommandInterface
{
public:
  using Deleter = std::function<void(void)>;

  // With no deleter, destroying this loan runs nothing.
  explicit LoanedCommandInterface(CommandInterface & command_interface)
  : LoanedCommandInterface(command_interface, nullptr) {}

  LoanedCommandInterface(CommandInterface & command_interface, Deleter && deleter)
  : command_interface_(command_interface), deleter_(std::forward<Deleter>(deleter)) {}

  LoanedCommandInterface(const LoanedCommandInterface & other) = delete;

  // The moved-from loan no longer releases anything.
  LoanedCommandInterface(LoanedCommandInterface && other)
  : command_interface_(other.command_interface_), deleter_(std::move(other.deleter_))
  {
    // A moved-from std::function is left in a valid but unspecified state, so clearing it makes
    // sure the deleter runs once, from the new loan only.
    other.deleter_ = nullptr;
  }

  virtual ~LoanedCommandInterface()
  {
    if (deleter_) {
      deleter_();
    }
  }

  const std::string get_name() const {return command_interface_.get_name();}
  const std::string & get_interface_name() const {return command_interface_.get_interface_name();}
  const std::string & get_prefix_name() const {return command_interface_.get_prefix_name();}

  // Throws std::runtime_error when the interface has no storage bound, as
  // ReadWriteHandle::set_value does.
  void set_value(double val) {command_interface_.set_value(val);}
  double get_value() const {return command_interface_.get_value();}

protected:
  CommandInterface & command_interface_;
  Deleter deleter_;
};

}  // namespace hardware_interface

#endif  // HARDWARE_INTERFACE__LOANED_COMMAND_INTERFACE_HPP_
