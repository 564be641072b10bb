#ifndef RCLCPP__CONTEXT_HPP_
#define RCLCPP__CONTEXT_HPP_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <stdexcept>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/detail/wake_signal.hpp"
#include "rclcpp/init_options.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{

namespace detail
{
class DdsParticipant;
}  // namespace detail

class ContextAlreadyInitialized : public std::runtime_error
{
public:
  ContextAlreadyInitialized() : std::runtime_error("context is already initialized") {}
};

class OnShutdownCallbackHandle
{
  friend class Context;

public:
  using OnShutdownCallbackType = std::function<void ()>;

private:
  std::weak_ptr<OnShutdownCallbackType> callback;
};

using PreShutdownCallbackHandle = OnShutdownCallbackHandle;

// One ROS session: its arguments, its domain, its DDS participant (made on first use, as rmw_fastrtps makes one
// per context) and its shut-down state.
class Context : public std::enable_shared_from_this<Context>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Context)

  Context();
  virtual ~Context();

  // Parses argv (throws exceptions::RCLInvalidROSArgsError or UnknownROSArgsError), applies log levels and makes
  // the context valid. Throws ContextAlreadyInitialized when it is valid already.
  virtual void init(int argc, char const * const * argv, const rclcpp::InitOptions & init_options = InitOptions());

  bool is_valid() const;
  const rclcpp::InitOptions & get_init_options() const;
  rclcpp::InitOptions get_init_options();
  size_t get_domain_id() const;
  std::string shutdown_reason() const;

  // Runs the pre-shutdown callbacks while the context is still valid (in no promised order, one at a time), then
  // invalidates it, runs the shutdown callbacks and wakes every executor and sleeper; false when it was not valid.
  virtual bool shutdown(const std::string & reason);

  using PreShutdownCallback = PreShutdownCallbackHandle::OnShutdownCallbackType;
  virtual PreShutdownCallbackHandle add_pre_shutdown_callback(PreShutdownCallback callback);
  virtual bool remove_pre_shutdown_callback(const PreShutdownCallbackHandle & callback_handle);
  std::vector<PreShutdownCallback> get_pre_shutdown_callbacks() const;

  using OnShutdownCallback = OnShutdownCallbackHandle::OnShutdownCallbackType;
  virtual OnShutdownCallback on_shutdown(OnShutdownCallback callback);
  virtual OnShutdownCallbackHandle add_on_shutdown_callback(OnShutdownCallback callback);
  virtual bool remove_on_shutdown_callback(const OnShutdownCallbackHandle & callback_handle);
  std::vector<OnShutdownCallback> get_on_shutdown_callbacks() const;

  // Sleeps; false when the context is not valid afterwards. A shutdown wakes only a sleep already under way: one
  // begun on a context already shut down runs its whole time.
  bool sleep_for(const std::chrono::nanoseconds & nanoseconds);
  void interrupt_all_sleep_for();

  // Stand-in internals: the parsed global arguments, the executors' wake signal, the DDS participant.
  const detail::Arguments & get_global_arguments() const;
  detail::WakeSignal & get_wake_signal();
  std::shared_ptr<detail::DdsParticipant> get_dds_participant();

private:
  // An executor is refused on a context that has never been initialised (Humble's has no rcl context then).
  friend class Executor;

  mutable std::mutex mutex_;
  bool valid_ = false;
  bool initialized_once_ = false;
  rclcpp::InitOptions init_options_;
  size_t domain_id_ = 0;
  std::string shutdown_reason_;
  detail::Arguments arguments_;
  std::vector<std::shared_ptr<OnShutdownCallback>> on_shutdown_callbacks_;
  // Held while the pre-shutdown callbacks run, as well as by their adding and removing.
  mutable std::mutex pre_shutdown_callbacks_mutex_;
  std::vector<std::shared_ptr<PreShutdownCallback>> pre_shutdown_callbacks_;
  std::recursive_mutex shutdown_mutex_;  // one shutdown at a time, its callbacks included
  std::shared_ptr<detail::WakeSignal> wake_signal_ = std::make_shared<detail::WakeSignal>();
  std::shared_ptr<detail::DdsParticipant> participant_;
  // Whether this context set logging up (or counted itself among its users) at init; released at shutdown.
  std::atomic<bool> logging_configured_{false};
  std::mutex sleep_mutex_;
  std::condition_variable sleep_cv_;
};

std::vector<Context::SharedPtr> get_contexts();

}  // namespace rclcpp

#endif  // RCLCPP__CONTEXT_HPP_
