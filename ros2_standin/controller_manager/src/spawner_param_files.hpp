#ifndef SPAWNER_PARAM_FILES_HPP_
#define SPAWNER_PARAM_FILES_HPP_

#include <string>
#include <vector>

namespace controller_manager
{

struct ControllerParamFiles
{
  // The files that hold a section of the controller, in the order given.
  std::vector<std::string> files;
  // The controller's "type" from the last of those files that sets it ("" when none does).
  std::string type;
  std::vector<std::string> errors;
};

// Finds the parameter files that configure a controller of the spawner's namespace ("/" for none): a file
// counts when it has a section "<name>", "<ns>/<name>", "/**/<name>", "/**<ns>/<name>", or a "/**" section
// holding "<name>". A bare "<name>" section does not match a controller in a namespace. Throws
// std::runtime_error for a file that cannot be read or parsed.
ControllerParamFiles find_controller_param_files(const std::string & controller_name,
  const std::string & spawner_namespace, const std::vector<std::string> & param_files);

}  // namespace controller_manager

#endif  // SPAWNER_PARAM_FILES_HPP_
