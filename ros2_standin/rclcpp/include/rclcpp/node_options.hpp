/*
 * Builder-style options for creating a node. Each setter stores its argument and returns *this, so
 * calls chain, as in NodeOptions().arguments({"--ros-args"}).use_intra_process_comms(true).
 * Getters for the context and flags return values, while the list and QoS getters return
 * references that stay valid only while this object lives. Every default sits in a member
 * initializer below.
 */
#ifndef RCLCPP__NODE_OPTIONS_HPP_
#define RCLCPP__NODE_OPTIONS_HPP_

#include <string>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{

class NodeOptions
{
public:
  NodeOptions() = default;
  // The destructor is virtual, so deleting a derived options object through a NodeOptions pointer
  // runs the derived destructor.
  virtual ~NodeOptions() = default;

  // Returns the shared pointer itself, so the caller shares ownership of the context.
  rclcpp::Context::SharedPtr context() const {return context_;}
  // Takes the pointer by value and assigns it, so this object and the caller both hold the
  // context.
  NodeOptions & context(rclcpp::Context::SharedPtr context) {context_ = context; return *this;}

  // The node's own command line ("--ros-args -p x:=1 -r __node:=name ..."), applied before the global one.
  const std::vector<std::string> & arguments() const {return arguments_;}
  // Replaces the whole list rather than appending to it, so every argument must be given in one
  // call.
  NodeOptions & arguments(const std::vector<std::string> & arguments) {arguments_ = arguments; return *this;}

  // The non-const overload lets callers edit the overrides in place, for example to push_back a
  // Parameter without copying the vector.
  std::vector<rclcpp::Parameter> & parameter_overrides() {return parameter_overrides_;}
  const std::vector<rclcpp::Parameter> & parameter_overrides() const {return parameter_overrides_;}
  // Replaces all overrides, discarding any appended earlier.
  NodeOptions & parameter_overrides(const std::vector<rclcpp::Parameter> & parameter_overrides)
  {
    parameter_overrides_ = parameter_overrides;
    return *this;
  }
  // Builds a ParameterValue from value, so ParameterT must match one of its constructors; for
  // example, append_parameter_override("rate", 10) picks ParameterValue(int). No duplicate check
  // is made: appending "rate" twice keeps two entries.
  template<typename ParameterT>
  NodeOptions & append_parameter_override(const std::string & name, const ParameterT & value)
  {
    parameter_overrides_.emplace_back(name, rclcpp::ParameterValue(value));
    return *this;
  }

  bool use_global_arguments() const {return use_global_arguments_;}
  NodeOptions & use_global_arguments(bool use_global_arguments)
  {
    use_global_arguments_ = use_global_arguments;
    return *this;
  }

  bool enable_rosout() const {return enable_rosout_;}
  NodeOptions & enable_rosout(bool enable_rosout) {enable_rosout_ = enable_rosout; return *this;}

  bool use_intra_process_comms() const {return use_intra_process_comms_;}
  NodeOptions & use_intra_process_comms(bool use_intra_process_comms)
  {
    use_intra_process_comms_ = use_intra_process_comms;
    return *this;
  }

  bool enable_topic_statistics() const {return enable_topic_statistics_;}
  NodeOptions & enable_topic_statistics(bool enable) {enable_topic_statistics_ = enable; return *this;}

  bool start_parameter_services() const {return start_parameter_services_;}
  NodeOptions & start_parameter_services(bool start) {start_parameter_services_ = start; return *this;}

  bool start_parameter_event_publisher() const {return start_parameter_event_publisher_;}
  NodeOptions & start_parameter_event_publisher(bool start)
  {
    start_parameter_event_publisher_ = start;
    return *this;
  }

  // Kept for the node interfaces' sake; there is no /parameter_events topic here.
  const rclcpp::QoS & parameter_event_qos() const {return parameter_event_qos_;}
  NodeOptions & parameter_event_qos(const rclcpp::QoS & parameter_event_qos)
  {
    parameter_event_qos_ = parameter_event_qos;
    return *this;
  }
  const rclcpp::PublisherOptionsBase & parameter_event_publisher_options() const
  {
    return parameter_event_publisher_options_;
  }
  NodeOptions & parameter_event_publisher_options(const rclcpp::PublisherOptionsBase & options)
  {
    parameter_event_publisher_options_ = options;
    return *this;
  }

  bool allow_undeclared_parameters() const {return allow_undeclared_parameters_;}
  NodeOptions & allow_undeclared_parameters(bool allow)
  {
    allow_undeclared_parameters_ = allow;
    return *this;
  }

  bool automatically_declare_parameters_from_overrides() const
  {
    return automatically_declare_parameters_from_overrides_;
  }
  NodeOptions & automatically_declare_parameters_from_overrides(bool automatically)
  {
    automatically_declare_parameters_from_overrides_ = automatically;
    return *this;
  }

private:
  // Every constructed object calls get_global_default_context, so options made without
  // context(...) use whatever that function returns.
  rclcpp::Context::SharedPtr context_ = rclcpp::contexts::get_global_default_context();
  // Both lists start empty: by default the node has no arguments or overrides of its own.
  std::vector<std::string> arguments_;
  std::vector<rclcpp::Parameter> parameter_overrides_;
  // True by default, so the global command line is used along with arguments_.
  bool use_global_arguments_ = true;
  bool enable_rosout_ = true;
  // Intra-process comms and topic statistics start off and must be asked for.
  bool use_intra_process_comms_ = false;
  bool enable_topic_statistics_ = false;
  // Parameter services and the event publisher start on.
  bool start_parameter_services_ = true;
  bool start_parameter_event_publisher_ = true;
  // The default-constructed ParameterEventsQoS takes its history and depth from
  // rmw_qos_profile_parameter_events.
  rclcpp::QoS parameter_event_qos_ = rclcpp::ParameterEventsQoS();
  rclcpp::PublisherOptionsBase parameter_event_publisher_options_;
  // Both parameter flags start false.
  bool allow_undeclared_parameters_ = false;
  bool automatically_declare_parameters_from_overrides_ = false;
};

}  // namespace rclcpp

#endif  // RCLCPP__NODE_OPTIONS_HPP_
