// Parameter files in rcl's YAML layout:
//   /ns/node:            (or  ns: {node: ...}, or /**, /*)
//     ros__parameters:
//       rate: 100        (scalars typed as on the command line; quoted ones stay strings)
//       limits: {max: 1.5}   -> "limits.max"
//       joints: [a, b]   (arrays of one type)
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "rclcpp/detail/arguments.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{

const char kParametersKey[] = "ros__parameters";

[[noreturn]] void malformed(const YAML::Node & where, const std::string & what)
{
  throw std::invalid_argument(what + " at line " + std::to_string(where.Mark().line + 1));
}

// The scalar as written: yaml-cpp tags plain scalars "?" and quoted ones "!".
YamlScalar scalar_of(const YAML::Node & node)
{
  if (node.IsNull() && node.Scalar().empty()) {
    malformed(node, "No value");
  }
  return YamlScalar{node.Scalar(), node.Tag() == "?" || node.Tag().empty()};
}

// The maps being read, outermost first. An alias inside its own anchor gives a map that holds itself; it is
// refused instead of being descended without end.
class OpenMaps
{
public:
  OpenMaps(std::vector<YAML::Node> & open, const YAML::Node & map)
  : open_(open)
  {
    for (const auto & node : open_) {
      if (node.is(map)) {
        malformed(map, "A map holds itself (an alias inside its own anchor)");
      }
    }
    open_.push_back(map);
  }
  ~OpenMaps() {open_.pop_back();}
  OpenMaps(const OpenMaps &) = delete;
  OpenMaps & operator=(const OpenMaps &) = delete;

private:
  std::vector<YAML::Node> & open_;
};

void read_parameters(const YAML::Node & map, const std::string & prefix, const std::string & node_name,
  ParameterOverrides & out, std::vector<YAML::Node> & open)
{
  const OpenMaps guard(open, map);
  for (const auto & entry : map) {
    std::string key = entry.first.as<std::string>();
    std::string name = prefix.empty() ? key : prefix + "." + key;
    const YAML::Node & value = entry.second;
    if (value.IsMap()) {
      read_parameters(value, name, node_name, out, open);
    } else if (value.IsSequence()) {
      std::vector<YamlScalar> items;
      for (const auto & item : value) {
        if (!item.IsScalar()) {
          malformed(item, "Sequences of parameter '" + name + "' can only hold scalars");
        }
        items.push_back(scalar_of(item));
      }
      try {
        out.set(node_name, name, typed_sequence(items));
      } catch (const std::invalid_argument & e) {
        malformed(value, e.what());
      }
    } else {
      out.set(node_name, name, typed_scalar(scalar_of(value)));
    }
  }
}

void read_nodes(const YAML::Node & map, const std::string & prefix, ParameterOverrides & out,
  std::vector<YAML::Node> & open)
{
  const OpenMaps guard(open, map);
  for (const auto & entry : map) {
    std::string key = entry.first.as<std::string>();
    const YAML::Node & value = entry.second;
    if (key == kParametersKey) {
      if (prefix.empty()) {
        malformed(entry.first, "ros__parameters without a node name above it");
      }
      if (value.IsNull()) {
        continue;  // a node section without parameters
      }
      if (!value.IsMap()) {
        malformed(value, "ros__parameters of '" + prefix + "' is not a map");
      }
      read_parameters(value, "", prefix, out, open);
      continue;
    }
    std::string node_name = prefix.empty() ? key : prefix + "/" + key;
    if (!value.IsMap()) {
      malformed(value, "'" + node_name + "' holds no ros__parameters map");
    }
    read_nodes(value, node_name, out, open);
  }
}

}  // namespace

void parse_parameter_file(const std::string & path, ParameterOverrides & overrides)
{
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::BadFile &) {
    throw std::invalid_argument("Error opening YAML file, file path: " + path);
  } catch (const YAML::Exception & e) {
    throw std::invalid_argument(e.what());
  }
  if (root.IsNull()) {
    return;  // an empty file sets nothing
  }
  if (!root.IsMap()) {
    malformed(root, "The top level of a parameter file must be a map of node names");
  }
  // Built aside, so that a malformed file adds nothing.
  ParameterOverrides parsed = overrides;
  try {
    std::vector<YAML::Node> open;
    read_nodes(root, "", parsed, open);
  } catch (const YAML::Exception & e) {
    throw std::invalid_argument(e.what());
  }
  overrides = std::move(parsed);
}

}  // namespace detail
}  // namespace rclcpp
