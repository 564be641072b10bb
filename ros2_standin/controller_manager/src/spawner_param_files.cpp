/*
 * Picks, from a list of YAML parameter files, those that hold a section for one controller, and
 * reads the controller type they declare. find_controller_param_files loads each file in turn and
 * asks controller_section for the matching node. A match appends the file and may overwrite the
 * type, so the last matching file that sets a type wins. A namespace mismatch is recorded in
 * errors and the scan goes on, while a file that cannot be loaded ends the scan with an exception.
 */
#include "spawner_param_files.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "yaml-cpp/yaml.h"

namespace controller_manager
{

namespace
{

constexpr const char * kWildcardKey = "/**";
constexpr const char * kRosParamsKey = "ros__parameters";

// The controller's section of one file, or an undefined node.
YAML::Node controller_section(const YAML::Node & root, const std::string & controller_name,
  const std::string & spawner_namespace, ControllerParamFiles & out, const std::string & file)
{
  if (!root.IsMap()) {
    return YAML::Node(YAML::NodeType::Undefined);
  }
  const std::string namespaced = spawner_namespace == "/" ?
    "/" + controller_name : spawner_namespace + "/" + controller_name;
  const std::vector<std::string> keys = {controller_name, namespaced, std::string(kWildcardKey) + "/" +
    controller_name, std::string(kWildcardKey) + namespaced};
  for (const auto & key : keys) {
    if (!root[key]) {
      continue;
    }
    // The first key found decides, and the bare name is tried first. So a file holding both "arm"
    // and "/r/arm" is reported and skipped for namespace "/r".
    if (key == controller_name && spawner_namespace != "/") {
      out.errors.push_back("Missing namespace : " + spawner_namespace + " or wildcard in parameter file " + file +
        " for controller : " + controller_name);
      return YAML::Node(YAML::NodeType::Undefined);
    }
    return root[key];
  }
  if (root[kWildcardKey] && root[kWildcardKey].IsMap() && root[kWildcardKey][controller_name]) {
    return root[kWildcardKey][controller_name];
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

}  // namespace

ControllerParamFiles find_controller_param_files(const std::string & controller_name,
  const std::string & spawner_namespace, const std::vector<std::string> & param_files)
{
  ControllerParamFiles out;
  for (const auto & file : param_files) {
    // Only files that already matched are skipped; a repeated file that did not match is loaded
    // and searched again.
    if (std::find(out.files.begin(), out.files.end(), file) != out.files.end()) {
      continue;
    }
    YAML::Node root;
    try {
      root = YAML::LoadFile(file);
    } catch (const YAML::Exception & e) {
      throw std::runtime_error("Could not read parameter file '" + file + "': " + e.what());
    }
    YAML::Node section = controller_section(root, controller_name, spawner_namespace, out, file);
    if (!section) {
      continue;
    }
    out.files.push_back(file);
    // The type is taken only from a scalar "type" inside a ros__parameters map. A matching file
    // without one leaves any earlier type in place.
    if (section.IsMap() && section[kRosParamsKey] && section[kRosParamsKey].IsMap() &&
      section[kRosParamsKey]["type"] && section[kRosParamsKey]["type"].IsScalar())
    {
      out.type = section[kRosParamsKey]["type"].as<std::string>();
    }
  }
  return out;
}

}  // namespace controller_manager
