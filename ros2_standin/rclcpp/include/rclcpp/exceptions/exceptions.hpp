// The exceptions rclcpp throws, with the names and texts of ROS 2 Humble.
#ifndef RCLCPP__EXCEPTIONS__EXCEPTIONS_HPP_
#define RCLCPP__EXCEPTIONS__EXCEPTIONS_HPP_

#include <stdexcept>
#include <string>
#include <vector>

namespace rclcpp
{
namespace exceptions
{

// A name (node, namespace, topic or service) that breaks the ROS naming rules.
class NameValidationError : public std::invalid_argument
{
public:
  NameValidationError(
    const char * name_type_, const char * name_, const char * error_msg_, size_t invalid_index_)
  : std::invalid_argument(format_error(name_type_, name_, error_msg_, invalid_index_)),
    name_type(name_type_), name(name_), error_msg(error_msg_), invalid_index(invalid_index_)
  {}

  // The caret line starts with three spaces and the name line with two spaces and a quote, so
  // index 0 puts the caret under the name's first character. For "node name", "my node", "must not
  // contain spaces" and index 2, the text is "Invalid node name: must not contain spaces:" then "
  // 'my node'" then "   " plus two spaces and "^", each line ending in a newline. The caret then
  // sits under the space.
  static std::string format_error(
    const char * name_type, const char * name, const char * error_msg, size_t invalid_index)
  {
    std::string msg;
    msg += std::string("Invalid ") + name_type + ": " + error_msg + ":\n  '" + name + "'\n   ";
    msg += std::string(invalid_index, ' ') + "^\n";
    return msg;
  }

  // Copies of the constructor arguments held as strings, so they stay readable after the passed
  // char pointers are gone; being const they cannot be reassigned.
  const std::string name_type;
  const std::string name;
  const std::string error_msg;
  const size_t invalid_index;
};

class InvalidNodeNameError : public NameValidationError
{
public:
  InvalidNodeNameError(const char * node_name, const char * error_msg, size_t invalid_index)
  : NameValidationError("node name", node_name, error_msg, invalid_index) {}
};

class InvalidNamespaceError : public NameValidationError
{
public:
  InvalidNamespaceError(const char * namespace_, const char * error_msg, size_t invalid_index)
  : NameValidationError("namespace", namespace_, error_msg, invalid_index) {}
};

class InvalidTopicNameError : public NameValidationError
{
public:
  InvalidTopicNameError(const char * topic_name, const char * error_msg, size_t invalid_index)
  : NameValidationError("topic name", topic_name, error_msg, invalid_index) {}
};

class InvalidServiceNameError : public NameValidationError
{
public:
  InvalidServiceNameError(const char * service_name, const char * error_msg, size_t invalid_index)
  : NameValidationError("service name", service_name, error_msg, invalid_index) {}
};

// A failure of the layer below rclcpp (the middleware), reported with its text.
class RCLErrorBase
{
public:
  // Only ret and message are set here; file, line and formatted_message stay empty or zero unless
  // the thrower assigns them.
  RCLErrorBase(int ret, const std::string & message) : ret(ret), message(message) {}
  virtual ~RCLErrorBase() = default;
  int ret;
  std::string message;
  std::string file;
  size_t line = 0;
  std::string formatted_message;
};

class RCLError : public RCLErrorBase, public std::runtime_error
{
public:
  // what() is the prefix, ": " and the message, so prefix "could not create" and message "bad QoS"
  // give "could not create: bad QoS"; message keeps the text without prefix.
  RCLError(int ret, const std::string & message, const std::string & prefix)
  : RCLErrorBase(ret, message), std::runtime_error(prefix + ": " + message) {}
};

class RCLInvalidArgument : public RCLErrorBase, public std::invalid_argument
{
public:
  // Derives from std::invalid_argument, not std::runtime_error, so a catch of std::runtime_error
  // does not take it while one of std::invalid_argument does.
  RCLInvalidArgument(int ret, const std::string & message, const std::string & prefix)
  : RCLErrorBase(ret, message), std::invalid_argument(prefix + ": " + message) {}
};

// The command line holds ROS arguments that cannot be parsed.
class RCLInvalidROSArgsError : public RCLErrorBase, public std::runtime_error
{
public:
  RCLInvalidROSArgsError(int ret, const std::string & message, const std::string & prefix)
  : RCLErrorBase(ret, message), std::runtime_error(prefix + ": " + message) {}
};

class UnknownROSArgsError : public std::runtime_error
{
public:
  // The arguments are quoted and joined: {"--foo", "bar"} gives "found unknown ROS arguments:
  // '--foo', 'bar'", and the list is kept in unknown_ros_args.
  explicit UnknownROSArgsError(std::vector<std::string> && unknown_ros_args_in)
  : std::runtime_error("found unknown ROS arguments: '" + join(unknown_ros_args_in) + "'"),
    unknown_ros_args(unknown_ros_args_in)
  {}

  const std::vector<std::string> unknown_ros_args;

private:
  // An empty list joins to an empty string, giving "found unknown ROS arguments: ''".
  static std::string join(const std::vector<std::string> & items)
  {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
      // The separator goes only before the second and later items; adding items[i] to the char
      // pointer yields a std::string.
      out += (i ? "', '" : "") + items[i];
    }
    return out;
  }
};

class NoParameterOverrideProvided : public std::runtime_error
{
public:
  explicit NoParameterOverrideProvided(const std::string & name)
  : std::runtime_error("parameter '" + name + "' requires an user provided parameter override") {}
};

class InvalidEventError : public std::runtime_error
{
public:
  InvalidEventError() : std::runtime_error("event is invalid") {}
};

class EventNotRegisteredError : public std::runtime_error
{
public:
  EventNotRegisteredError() : std::runtime_error("event already registered") {}
};

// Classes declared with using std::runtime_error::runtime_error take their whole message from the
// thrower, with no prefix added.
class InvalidParametersException : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// parameter_overrides_for throws it with "No parameter value set" for an override whose only value
// is an empty list.
class InvalidParameterValueException : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class InvalidParameterTypeException : public std::runtime_error
{
public:
  // Name "rate" and message "expected double" give "parameter 'rate' has invalid type: expected
  // double".
  InvalidParameterTypeException(const std::string & name, const std::string message)
  : std::runtime_error("parameter '" + name + "' has invalid type: " + message) {}
};

class UninitializedStaticallyTypedParameterException : public std::runtime_error
{
public:
  explicit UninitializedStaticallyTypedParameterException(const std::string & name)
  : std::runtime_error("Statically typed parameter '" + name + "' must be initialized.") {}
};

class ParameterAlreadyDeclaredException : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class ParameterNotDeclaredException : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class ParameterImmutableException : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class ParameterModifiedInCallbackException : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class ParameterUninitializedException : public std::runtime_error
{
public:
  explicit ParameterUninitializedException(const std::string & name)
  : std::runtime_error("parameter '" + name + "' is not initialized") {}
};

class InvalidQosOverridesException : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class QoSCheckCompatibleException : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

}  // namespace exceptions
}  // namespace rclcpp

#endif  // RCLCPP__EXCEPTIONS__EXCEPTIONS_HPP_
