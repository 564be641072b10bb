#ifndef RCLCPP__INIT_OPTIONS_HPP_
#define RCLCPP__INIT_OPTIONS_HPP_

#include <cstddef>
#include <cstdint>

namespace rclcpp
{

class InitOptions
{
public:
  // Whether the context is shut down when the process receives SIGINT or SIGTERM.
  bool shutdown_on_signal = true;

  InitOptions() = default;
  virtual ~InitOptions() = default;

  bool auto_initialize_logging() const {return initialize_logging_;}
  InitOptions & auto_initialize_logging(bool initialize_logging)
  {
    initialize_logging_ = initialize_logging;
    return *this;
  }

  // Overrides ROS_DOMAIN_ID for this context.
  InitOptions & set_domain_id(size_t domain_id)
  {
    domain_id_ = domain_id;
    domain_id_set_ = true;
    return *this;
  }
  InitOptions & use_default_domain_id()
  {
    domain_id_set_ = false;
    return *this;
  }
  // The domain set here, or RCL_DEFAULT_DOMAIN_ID (which means: ROS_DOMAIN_ID or 0).
  size_t get_domain_id() const {return domain_id_set_ ? domain_id_ : kDefaultDomainId;}

  static constexpr size_t kDefaultDomainId = SIZE_MAX;

private:
  bool initialize_logging_ = true;
  bool domain_id_set_ = false;
  size_t domain_id_ = 0;
};

}  // namespace rclcpp

#define RCL_DEFAULT_DOMAIN_ID SIZE_MAX

#endif  // RCLCPP__INIT_OPTIONS_HPP_
