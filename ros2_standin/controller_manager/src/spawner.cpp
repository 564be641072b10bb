// Loads, configures and activates controllers through the controller manager's services.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "controller_manager_msgs/srv/configure_controller.hpp"
#include "controller_manager_msgs/srv/list_controller_types.hpp"
#include "controller_manager_msgs/srv/list_controllers.hpp"
#include "controller_manager_msgs/srv/list_hardware_components.hpp"
#include "controller_manager_msgs/srv/list_hardware_interfaces.hpp"
#include "controller_manager_msgs/srv/reload_controller_libraries.hpp"
#include "controller_manager_msgs/srv/load_controller.hpp"
#include "controller_manager_msgs/srv/switch_controller.hpp"
#include "controller_manager_msgs/srv/unload_controller.hpp"
#include "rcl_interfaces/msg/parameter_type.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rclcpp/rclcpp.hpp"
#include "spawner_arguments.hpp"
#include "spawner_param_files.hpp"

namespace
{

using controller_manager_msgs::srv::ConfigureController;
using controller_manager_msgs::srv::ListControllers;
using controller_manager_msgs::srv::LoadController;
using controller_manager_msgs::srv::SwitchController;
using controller_manager_msgs::srv::UnloadController;

// Set by the signal handler and polled by every wait and call. It is atomic because it is written
// from a signal handler and read in the normal flow.
std::atomic_bool g_interrupted{false};

// The handler only stores the flag; all reactions happen where the flag is polled.
extern "C" void on_interrupt(int) {g_interrupted.store(true);}

// Thrown when a service stays unreachable under a positive timeout. main reports it like any other
// exception, with exit code 1.
class ServiceNotFoundError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Thrown when an interrupt is noticed during a wait or a call. main maps it to exit code 1 without
// logging a message.
class Interrupted : public std::runtime_error
{
public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// Converts fractional seconds to nanoseconds, truncating; for example, 0.5 gives 500'000'000 ns.
std::chrono::nanoseconds to_ns(double seconds)
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// Waits (0: without limit) for a service of the controller manager; checks for an interrupt in between.
bool wait_for_service(rclcpp::ClientBase & client, double timeout_seconds)
{
  // A positive timeout sets the deadline; with 0 the deadline is computed but never checked. Each
  // pass waits at most 200 ms, so an interrupt is noticed within about that time.
  const auto deadline = std::chrono::steady_clock::now() + to_ns(timeout_seconds);
  while (!client.service_is_ready()) {
    if (g_interrupted.load()) {
      throw Interrupted();
    }
    if (timeout_seconds > 0.0 && std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    client.wait_for_service(std::chrono::milliseconds(200));
  }
  return true;
}

class Spawner
{
public:
  // controller_manager is the fully resolved name, and every service name is built under it.
  // service_call_timeout bounds each single attempt in call.
  Spawner(rclcpp::Node::SharedPtr node, std::string controller_manager, double service_call_timeout)
  : node_(std::move(node)), cm_(std::move(controller_manager)), call_timeout_(service_call_timeout) {}

  const std::string & controller_manager() const {return cm_;}

  // Sends one request to "<controller manager>/<service>" and returns its response. With a
  // positive service_timeout, an unreachable service raises ServiceNotFoundError. With 0, it keeps
  // waiting in 10 s rounds and warns after each, until the service appears or an interrupt is
  // thrown. It then makes up to max_attempts sends, each allowed call_timeout_ seconds; with 5 s
  // and 3 attempts it gives up after about 15 s with runtime_error.
  template<typename ServiceT>
  std::shared_ptr<typename ServiceT::Response> call(const std::string & service,
    std::shared_ptr<typename ServiceT::Request> request, double service_timeout = 0.0, int max_attempts = 3)
  {
    const std::string name = cm_ + "/" + service;
    auto client = node_->create_client<ServiceT>(name);
    while (!client->service_is_ready()) {
      RCLCPP_INFO(node_->get_logger(), "waiting for service %s to become available...", name.c_str());
      if (service_timeout > 0.0) {
        if (!wait_for_service(*client, service_timeout)) {
          throw ServiceNotFoundError("Could not contact service " + name);
        }
      } else if (!wait_for_service(*client, 10.0)) {
        RCLCPP_WARN(node_->get_logger(), "Could not contact service %s", name.c_str());
      }
    }
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
      auto future = client->async_send_request(request);
      auto code = rclcpp::spin_until_future_complete(node_, future.future, to_ns(call_timeout_));
      if (code == rclcpp::FutureReturnCode::SUCCESS) {
        return future.get();
      }
      // A timed-out attempt's pending entry is removed before the next send, so each retry has
      // only its own request outstanding.
      client->remove_pending_request(future.request_id);
      // An interrupt or a shut-down context ends the retries at once instead of sending again.
      if (g_interrupted.load() || !rclcpp::ok()) {
        throw Interrupted();
      }
      RCLCPP_WARN(node_->get_logger(), "Failed getting a result from calling %s in %f. (Attempt %d of %d.)",
        name.c_str(), call_timeout_, attempt + 1, max_attempts);
    }
    throw std::runtime_error("Could not successfully call service " + name + " after " +
            std::to_string(max_attempts) + " attempts.");
  }

  // Fetches the controller list and matches names exactly; a failed call propagates as an
  // exception.
  bool is_controller_loaded(const std::string & controller_name)
  {
    auto response = call<ListControllers>("list_controllers", std::make_shared<ListControllers::Request>());
    for (const auto & controller : response->controller) {
      if (controller.name == controller_name) {
        return true;
      }
    }
    return false;
  }

  // Sets "<controller>.<name>" on the controller manager through its parameter service.
  bool set_controller_parameter(const std::string & controller_name, const std::string & parameter_name,
    const rcl_interfaces::msg::ParameterValue & value, const std::string & text)
  {
    auto request = std::make_shared<rcl_interfaces::srv::SetParameters::Request>();
    rcl_interfaces::msg::Parameter parameter;
    parameter.name = controller_name + "." + parameter_name;
    parameter.value = value;
    request->parameters.push_back(parameter);
    // This is the one call in the class that passes call_timeout_ as the service wait limit. An
    // unreachable parameter service therefore raises ServiceNotFoundError instead of being waited
    // for without limit.
    auto response = call<rcl_interfaces::srv::SetParameters>("set_parameters", request, call_timeout_);
    // Success needs exactly one result, marked successful, to match the single parameter that was
    // sent.
    if (response->results.size() == 1 && response->results[0].successful) {
      RCLCPP_INFO(node_->get_logger(), "Setting controller param \"%s\" to \"%s\" for %s",
        parameter_name.c_str(), text.c_str(), controller_name.c_str());
      return true;
    }
    RCLCPP_FATAL(node_->get_logger(), "Could not set controller param \"%s\" to \"%s\" for %s",
      parameter_name.c_str(), text.c_str(), controller_name.c_str());
    return false;
  }

  // Sends one STRICT switch with activate_asap on, and converts switch_timeout from seconds into
  // the request's Duration. Either list may be empty, so the same method serves both activation
  // and deactivation.
  bool switch_controllers(const std::vector<std::string> & deactivate, const std::vector<std::string> & activate,
    double switch_timeout)
  {
    auto request = std::make_shared<SwitchController::Request>();
    request->activate_controllers = activate;
    request->deactivate_controllers = deactivate;
    request->strictness = SwitchController::Request::STRICT;
    request->activate_asap = true;
    request->timeout = rclcpp::Duration(to_ns(switch_timeout));
    return call<SwitchController>("switch_controller", request)->ok;
  }

  // Serves the services whose request holds just a name and whose response holds ok: load,
  // configure and unload.
  template<typename ServiceT>
  bool call_by_name(const std::string & service, const std::string & controller_name)
  {
    auto request = std::make_shared<typename ServiceT::Request>();
    request->name = controller_name;
    return call<ServiceT>(service, request)->ok;
  }

private:
  rclcpp::Node::SharedPtr node_;
  std::string cm_;
  double call_timeout_;
};

// Waits for the controller manager's services, at most `timeout` seconds (0: without limit).
bool wait_for_controller_manager(rclcpp::Node::SharedPtr node, const std::string & controller_manager,
  double timeout)
{
  // A service is only reached through a client of its own type.
  const std::string cm = controller_manager + "/";
  // One client per controller-manager service; all of them must be ready before the spawner goes
  // on.
  const std::vector<rclcpp::ClientBase::SharedPtr> clients = {
    node->create_client<ConfigureController>(cm + "configure_controller"),
    node->create_client<ListControllers>(cm + "list_controllers"),
    node->create_client<controller_manager_msgs::srv::ListControllerTypes>(cm + "list_controller_types"),
    node->create_client<controller_manager_msgs::srv::ListHardwareComponents>(cm + "list_hardware_components"),
    node->create_client<controller_manager_msgs::srv::ListHardwareInterfaces>(cm + "list_hardware_interfaces"),
    node->create_client<LoadController>(cm + "load_controller"),
    node->create_client<controller_manager_msgs::srv::ReloadControllerLibraries>(
      cm + "reload_controller_libraries"),
    node->create_client<SwitchController>(cm + "switch_controller"),
    node->create_client<UnloadController>(cm + "unload_controller"),
  };
  // One deadline covers all the services together; for example, a 10 s timeout is shared among
  // them, not given to each one.
  const auto deadline = std::chrono::steady_clock::now() + to_ns(timeout);
  for (const auto & client : clients) {
    while (!client->service_is_ready()) {
      if (g_interrupted.load()) {
        throw Interrupted();
      }
      if (timeout > 0.0 && std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      // The log line is throttled to once per 2000 ms of the node's clock, while the 200 ms waits
      // repeat.
      RCLCPP_INFO_THROTTLE(node->get_logger(), *node->get_clock(), 2000,
        "waiting for service %s to become available...", client->get_service_name());
      client->wait_for_service(std::chrono::milliseconds(200));
    }
  }
  return true;
}

// Wraps text as a string-typed ParameterValue for set_controller_parameter.
rcl_interfaces::msg::ParameterValue string_value(const std::string & text)
{
  rcl_interfaces::msg::ParameterValue value;
  value.type = rcl_interfaces::msg::ParameterType::PARAMETER_STRING;
  value.string_value = text;
  return value;
}

// Formats names for log output; for example, {"a.yaml", "b.yaml"} gives "['a.yaml', 'b.yaml']",
// and an empty list gives "[]".
std::string describe(const std::vector<std::string> & names)
{
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i ? ", '" : "'") + names[i] + "'";
  }
  return text + "]";
}

// Runs the spawn sequence and returns the exit code: 0 on success, or 1 at the first failure. A
// failure leaves controllers that were already loaded or activated as they are.
int run(rclcpp::Node::SharedPtr node, const controller_manager::SpawnerArguments & args,
  const std::string & spawner_namespace)
{
  auto logger = node->get_logger();
  std::string controller_manager_name = args.controller_manager;
  // Relative names are placed under the spawner's namespace. For example, "controller_manager"
  // becomes "/robot/controller_manager" in "/robot" and "/controller_manager" in "/", while "/cm"
  // is kept as given.
  if (controller_manager_name.empty() || controller_manager_name[0] != '/') {
    controller_manager_name = spawner_namespace == "/" ?
      "/" + controller_manager_name : spawner_namespace + "/" + controller_manager_name;
  }
  // Every parameter file must open for reading before any service is contacted, so a missing file
  // fails before anything changes on the controller manager.
  for (const auto & file : args.param_files) {
    FILE * f = std::fopen(file.c_str(), "r");
    if (f == nullptr) {
      RCLCPP_FATAL(logger, "[Errno 2] No such file or directory: '%s'", file.c_str());
      return 1;
    }
    std::fclose(f);
  }

  if (!wait_for_controller_manager(node, controller_manager_name, args.controller_manager_timeout)) {
    RCLCPP_ERROR(logger, "Controller manager not available");
    return 1;
  }
  Spawner spawner(node, controller_manager_name, args.service_call_timeout);

  for (const auto & controller_name : args.controller_names) {
    // An already loaded controller skips type setup, parameter setup and loading, but still goes
    // through configuration and activation below.
    if (spawner.is_controller_loaded(controller_name)) {
      RCLCPP_WARN(logger, "Controller already loaded, skipping load_controller");
    } else {
      if (!args.controller_type.empty() &&
        !spawner.set_controller_parameter(controller_name, "type", string_value(args.controller_type),
        args.controller_type))
      {
        return 1;
      }
      if (!args.param_files.empty()) {
        auto found = controller_manager::find_controller_param_files(controller_name, spawner_namespace,
            args.param_files);
        // Errors from the file search are logged but do not stop the spawn by themselves.
        for (const auto & error : found.errors) {
          RCLCPP_FATAL(logger, "%s", error.c_str());
        }
        if (!found.files.empty()) {
          rcl_interfaces::msg::ParameterValue files;
          files.type = rcl_interfaces::msg::ParameterType::PARAMETER_STRING_ARRAY;
          files.string_array_value = found.files;
          if (!spawner.set_controller_parameter(controller_name, "params_file", files, describe(found.files))) {
            return 1;
          }
          // Both settings write "<name>.type", and this one comes later, so a type found in the
          // parameter files overrides an explicit controller type.
          if (!found.type.empty() &&
            !spawner.set_controller_parameter(controller_name, "type", string_value(found.type), found.type))
          {
            return 1;
          }
        }
      }
      if (!spawner.call_by_name<LoadController>("load_controller", controller_name)) {
        RCLCPP_FATAL(logger, "Failed loading controller %s", controller_name.c_str());
        return 1;
      }
      RCLCPP_INFO(logger, "Loaded %s", controller_name.c_str());
    }

    // With load_only, configuration and activation are skipped and the next name is handled.
    if (args.load_only) {
      continue;
    }
    if (!spawner.call_by_name<ConfigureController>("configure_controller", controller_name)) {
      RCLCPP_ERROR(logger, "Failed to configure controller");
      return 1;
    }
    // With activate_as_group, activation waits until every controller is configured. Otherwise
    // each controller is activated right after its configuration, so a later failure leaves the
    // earlier ones active.
    if (!args.inactive && !args.activate_as_group) {
      if (!spawner.switch_controllers({}, {controller_name}, args.switch_timeout)) {
        RCLCPP_ERROR(logger, "Failed to activate controller");
        return 1;
      }
      RCLCPP_INFO(logger, "Configured and activated %s", controller_name.c_str());
    }
  }

  // All controller names go into a single switch request.
  if (!args.inactive && !args.load_only && args.activate_as_group) {
    if (!spawner.switch_controllers({}, args.controller_names, args.switch_timeout)) {
      RCLCPP_ERROR(logger, "Failed to activate the parsed controllers list");
      return 1;
    }
    RCLCPP_INFO(logger, "Configured and activated all the parsed controllers list!");
  }

  // Without unload_on_kill, the spawner exits once the controllers are set up.
  if (!args.unload_on_kill) {
    return 0;
  }
  RCLCPP_INFO(logger, "Waiting until interrupt to unload controllers");
  // Polls the flag every 100 ms. Because rclcpp's handlers were removed, the context stays alive
  // after Ctrl-C, so the calls below still work.
  while (!g_interrupted.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The flag is cleared so that the deactivate and unload calls are not cut short by the same
  // interrupt that started them.
  g_interrupted.store(false);
  // Controllers spawned as inactive were never activated here, so deactivation is skipped and they
  // are only unloaded.
  if (!args.inactive) {
    RCLCPP_INFO(logger, "Interrupt captured, deactivating and unloading controller");
    if (!spawner.switch_controllers(args.controller_names, {}, args.switch_timeout)) {
      RCLCPP_ERROR(logger, "Failed to deactivate controller");
      return 1;
    }
    RCLCPP_INFO(logger, "Deactivated controller");
  }
  for (const auto & controller_name : args.controller_names) {
    if (!spawner.call_by_name<UnloadController>("unload_controller", controller_name)) {
      RCLCPP_ERROR(logger, "Failed to unload controller");
      return 1;
    }
    RCLCPP_INFO(logger, "Unloaded controller");
  }
  return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
  // The interrupt is the spawner's own: with -u it still has to call the controller manager afterwards.
  auto non_ros_args = rclcpp::init_and_remove_ros_arguments(argc, argv);
  // Replacing rclcpp's handlers means SIGINT and SIGTERM only set the flag instead of shutting
  // down the context.
  rclcpp::uninstall_signal_handlers();
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // The first remaining argument is the program name and is dropped; for example, "spawner
  // arm_controller -c /cm" leaves "arm_controller -c /cm" for the parser.
  std::vector<std::string> args(non_ros_args.begin() + (non_ros_args.empty() ? 0 : 1), non_ros_args.end());
  auto parsed = controller_manager::parse_spawner_arguments(args);
  // finished means parsing has already decided the outcome. Its message goes to stdout when
  // exit_code is 0 and to stderr otherwise, and no node is created.
  if (parsed.finished) {
    (parsed.exit_code == 0 ? std::cout : std::cerr) << parsed.message;
    rclcpp::shutdown();
    return parsed.exit_code;
  }
  const auto & arguments = parsed.arguments;

  // Stays 1 unless run returns normally.
  int exit_code = 1;
  {
    rclcpp::NodeOptions options;
    rclcpp::Node::SharedPtr node;
    // The node is named after the first controller, for example "spawner_arm_controller", and the
    // namespace is passed only when one was given.
    if (arguments.namespace_.empty()) {
      node = std::make_shared<rclcpp::Node>("spawner_" + arguments.controller_names[0], options);
    } else {
      node = std::make_shared<rclcpp::Node>("spawner_" + arguments.controller_names[0], arguments.namespace_,
          options);
    }
    for (const auto & warning : parsed.warnings) {
      RCLCPP_WARN(node->get_logger(), "%s", warning.c_str());
    }
    // Interrupted ends with code 1 and no message; any other exception is logged as fatal first.
    try {
      exit_code = run(node, arguments, node->get_namespace());
    } catch (const Interrupted &) {
      exit_code = 1;
    } catch (const std::exception & e) {
      RCLCPP_FATAL(node->get_logger(), "%s", e.what());
      exit_code = 1;
    }
  }
  // The enclosing braces end the node's lifetime before rclcpp::shutdown is called.
  rclcpp::shutdown();
  return exit_code;
}
