#ifndef SPAWNER_ARGUMENTS_HPP_
#define SPAWNER_ARGUMENTS_HPP_

#include <string>
#include <vector>

namespace controller_manager
{

// The spawner's command line (ROS arguments already removed).
struct SpawnerArguments
{
  std::vector<std::string> controller_names;
  std::string controller_manager = "controller_manager";
  std::vector<std::string> param_files;
  std::string namespace_;
  bool load_only = false;
  bool inactive = false;
  std::string controller_type;
  bool unload_on_kill = false;
  double controller_manager_timeout = 0.0;
  double switch_timeout = 5.0;
  double service_call_timeout = 10.0;
  bool activate_as_group = false;
};

struct SpawnerArgumentsResult
{
  SpawnerArguments arguments;
  // When set, the program ends with exit_code after printing `message` (usage on -h, an error otherwise).
  bool finished = false;
  int exit_code = 0;
  std::string message;
  std::vector<std::string> warnings;
};

// Parses the arguments after the program name, as the spawner's argparse command line does: long options as
// "--name value" or "--name=value", short ones as "-x value" or "-xvalue", options and names in any order.
SpawnerArgumentsResult parse_spawner_arguments(const std::vector<std::string> & args);

std::string spawner_usage();

}  // namespace controller_manager

#endif  // SPAWNER_ARGUMENTS_HPP_
