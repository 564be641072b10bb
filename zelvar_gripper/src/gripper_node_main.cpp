// zelvar_gripper_node: loads the gripper component library at run time, creates the component and spins it until
// ROS is shut down. The node-main program of rclcpp_components, except that a library that cannot be loaded or a
// component that cannot start (a parameter of the wrong type, a robot that cannot be reached) ends the program
// with a line and exit code 1 instead of an uncaught exception and a core dump, and that SIGINT and SIGTERM are
// answered by a handler of its own (SignalShutdown): at any point of the start they end it with a line and 0.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "class_loader/class_loader.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_components/node_factory.hpp"
#include "rclcpp_components/node_factory_template.hpp"
#include "zelvar_gripper/signal_shutdown.hpp"
#include "zelvar_gripper/typed_parameter.hpp"

namespace
{

// Shut down (Ctrl-C) before the component's start-up could say so itself: not a failure, as during the start-up.
int Interrupted(const rclcpp::Logger & logger)
{
  RCLCPP_WARN(logger,
    "ROS was shut down during the gripper start-up: the gripper is not served and readiness is not published");
  return 0;
}

}  // namespace

int main(int argc, char * argv[])
{
  zelvar_gripper::SignalShutdown signals;
  std::vector<std::string> args;
  try {
    args = signals.InitRos(argc, argv);
  } catch (const std::exception & ex) {
    RCLCPP_FATAL(rclcpp::get_logger("zelvar_gripper_node"), "The gripper did not start: %s", ex.what());
    return 1;
  }
  rclcpp::Logger logger = rclcpp::get_logger("zelvar_gripper_node");
  // An executor cannot be made once ROS is shut down (rclcpp refuses its guard conditions).
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor;
  try {
    executor = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
  } catch (const std::exception &) {
    if (!rclcpp::ok()) {
      return Interrupted(logger);
    }
    throw;
  }
  rclcpp::executors::SingleThreadedExecutor & exec = *executor;
  rclcpp::NodeOptions options;
  options.arguments(args);
  std::vector<rclcpp_components::NodeInstanceWrapper> node_wrappers;

  std::string library_name = "libgripper_action_host.so";
  std::string class_name = "rclcpp_components::NodeFactoryTemplate<zelvar_gripper::GripperActionHost>";

  RCLCPP_DEBUG(logger, "Load library %s", library_name.c_str());
  // The program owns the loader: the library is unloaded last, once the node is gone.
  std::unique_ptr<class_loader::ClassLoader> loader;
  try {
    loader = std::make_unique<class_loader::ClassLoader>(library_name);
  } catch (const std::exception & ex) {
    RCLCPP_FATAL(logger, "Failed to load library %s: %s", library_name.c_str(), ex.what());
    rclcpp::shutdown();
    return 1;
  }
  auto classes = loader->getAvailableClasses<rclcpp_components::NodeFactory>();
  for (const auto & clazz : classes) {
    std::string name = clazz.c_str();
    if (name.compare(class_name) == 0) {
      RCLCPP_DEBUG(logger, "Instantiate class %s", clazz.c_str());
      std::shared_ptr<rclcpp_components::NodeFactory> node_factory = nullptr;
      try {
        node_factory = loader->createInstance<rclcpp_components::NodeFactory>(clazz);
      } catch (const std::exception & ex) {
        RCLCPP_ERROR(logger, "Failed to load library %s", ex.what());
        return 1;
      } catch (...) {
        RCLCPP_ERROR(logger, "Failed to load library");
        return 1;
      }
      try {
        auto wrapper = node_factory->create_node_instance(options);
        auto node = wrapper.get_node_base_interface();
        node_wrappers.push_back(wrapper);
        exec.add_node(node);
      } catch (const std::exception & ex) {
        node_wrappers.clear();  // before the loader, whose library holds the component's code
        if (!rclcpp::ok()) {
          return Interrupted(logger);  // ROS refused to make the node or its entities
        }
        // The component has said why at fatal level where it knows; this line says what it means.
        RCLCPP_FATAL(logger, "The gripper did not start: %s",
          zelvar_gripper::ParameterFailureText(ex, argc, argv).c_str());
        rclcpp::shutdown();
        return 1;
      }
    }
  }

  exec.spin();

  for (auto wrapper : node_wrappers) {
    exec.remove_node(wrapper.get_node_base_interface());
  }
  node_wrappers.clear();
  loader.reset();

  rclcpp::shutdown();

  return 0;
}
