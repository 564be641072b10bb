/*
 * Handles name one double held by a hardware component as "<prefix>/<interface>" and reach it
 * through a raw pointer. ReadOnlyHandle holds the two name parts and the pointer, and
 * ReadWriteHandle adds writing. StateInterface stays copyable, while CommandInterface can only be
 * moved. A handle with a null pointer is false, and reading or writing through it throws
 * std::runtime_error.
 */
#ifndef HARDWARE_INTERFACE__HANDLE_HPP_
#define HARDWARE_INTERFACE__HANDLE_HPP_

#include <stdexcept>
#include <string>
#include <utility>

namespace hardware_interface
{

// A named view of one double that a hardware component owns: "<prefix>/<interface>". The handle never owns the
// value, so the component must keep its storage in place while handles to it exist.
class ReadOnlyHandle
{
public:
  ReadOnlyHandle(const std::string & prefix_name, const std::string & interface_name, double * value_ptr = nullptr)
  : prefix_name_(prefix_name), interface_name_(interface_name), value_ptr_(value_ptr)
  {}

  // Leaves the prefix empty and the pointer null, so "position" gives a false handle whose
  // get_name() is "/position".
  explicit ReadOnlyHandle(const std::string & interface_name)
  : interface_name_(interface_name), value_ptr_(nullptr)
  {}

  explicit ReadOnlyHandle(const char * interface_name)
  : interface_name_(interface_name), value_ptr_(nullptr)
  {}

  ReadOnlyHandle(const ReadOnlyHandle & other) = default;
  ReadOnlyHandle(ReadOnlyHandle && other) = default;
  ReadOnlyHandle & operator=(const ReadOnlyHandle & other) = default;
  ReadOnlyHandle & operator=(ReadOnlyHandle && other) = default;
  virtual ~ReadOnlyHandle() = default;

  // Tests only the pointer, so a handle is true once it is bound to storage, whatever its name.
  explicit operator bool() const {return value_ptr_ != nullptr;}

  // Built anew on each call: prefix "joint1" and interface "position" give "joint1/position".
  const std::string get_name() const {return prefix_name_ + "/" + interface_name_;}
  const std::string & get_interface_name() const {return interface_name_;}
  const std::string & get_prefix_name() const {return prefix_name_;}

  double get_value() const
  {
    throw_on_null(__func__);
    return *value_ptr_;
  }

protected:
  // The message starts with the caller's name through __func__, e.g. "get_value failed. value_ptr_
  // is null."
  void throw_on_null(const char * function) const
  {
    if (!value_ptr_) {
      throw std::runtime_error(std::string(function) + " failed. value_ptr_ is null.");
    }
  }

  std::string prefix_name_;
  std::string interface_name_;
  double * value_ptr_;
};

class ReadWriteHandle : public ReadOnlyHandle
{
public:
  using ReadOnlyHandle::ReadOnlyHandle;

  ReadWriteHandle(const ReadWriteHandle & other) = default;
  ReadWriteHandle(ReadWriteHandle && other) = default;
  ReadWriteHandle & operator=(const ReadWriteHandle & other) = default;
  ReadWriteHandle & operator=(ReadWriteHandle && other) = default;
  ~ReadWriteHandle() override = default;

  // Writes into the component's storage, so every handle sharing that pointer reads the new value.
  void set_value(double value)
  {
    throw_on_null(__func__);
    *this->value_ptr_ = value;
  }
};

class StateInterface : public ReadOnlyHandle
{
public:
  // Copying stays allowed here, so one state value can be handed to several readers.
  StateInterface(const StateInterface & other) = default;
  StateInterface(StateInterface && other) = default;

  using ReadOnlyHandle::ReadOnlyHandle;
};

// Command interfaces are moved, never copied: one owner hands out one claim at a time.
class CommandInterface : public ReadWriteHandle
{
public:
  CommandInterface(const CommandInterface & other) = delete;
  CommandInterface(CommandInterface && other) = default;

  using ReadWriteHandle::ReadWriteHandle;
};

}  // namespace hardware_interface

#endif  // HARDWARE_INTERFACE__HANDLE_HPP_
