/*
 * Turns a URDF string into one HardwareInfo for each ros2_control block under the robot root
 * element. The public entry point parses the document with tinyxml2 and hands each block to
 * parse_resource_from_xml. That function dispatches every child element by tag to the hardware,
 * component or transmission parser, and all of them share the param, attribute and number helpers.
 * A missing required attribute, an unknown tag, a bad size, a bad transmission number or a
 * transmission that names an undeclared joint throws. A missing element text only logs and yields
 * an empty string.
 */
#include "hardware_interface/component_parser.hpp"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace hardware_interface
{

namespace
{

// Tag and attribute spellings are compared exactly, so a tag such as <Joint> counts as unknown.
constexpr const char kRobotTag[] = "robot";
constexpr const char kROS2ControlTag[] = "ros2_control";
constexpr const char kHardwareTag[] = "hardware";
constexpr const char kPluginNameTag[] = "plugin";
constexpr const char kParamTag[] = "param";
constexpr const char kJointTag[] = "joint";
constexpr const char kSensorTag[] = "sensor";
constexpr const char kGPIOTag[] = "gpio";
constexpr const char kTransmissionTag[] = "transmission";
constexpr const char kActuatorTag[] = "actuator";
constexpr const char kCommandInterfaceTag[] = "command_interface";
constexpr const char kStateInterfaceTag[] = "state_interface";
constexpr const char kMinTag[] = "min";
constexpr const char kMaxTag[] = "max";
constexpr const char kInitialValueTag[] = "initial_value";
constexpr const char kDataTypeAttribute[] = "data_type";
constexpr const char kSizeAttribute[] = "size";
constexpr const char kNameAttribute[] = "name";
constexpr const char kTypeAttribute[] = "type";
constexpr const char kRoleAttribute[] = "role";
constexpr const char kReductionAttribute[] = "mechanical_reduction";
constexpr const char kOffsetAttribute[] = "offset";

using Element = tinyxml2::XMLElement;

// An element without text gives "" (with a note on stderr), not an error.
std::string get_text_for_element(const Element * element, const std::string & tag_name)
{
  // GetText gives the first text child, or null when the element has none, e.g. <plugin/>.
  const char * text = element->GetText();
  if (!text) {
    // The tag_name argument is used only in this message; callers pass the parameter name or a
    // descriptive label here.
    std::cerr << "text not specified in the " << tag_name << " tag" << std::endl;
    return "";
  }
  return text;
}

std::string get_attribute_value(const Element * element, const char * attribute_name, const std::string & tag_name)
{
  // Unlike element text, a missing required attribute is fatal for the whole parse.
  const char * value = element->Attribute(attribute_name);
  if (!value) {
    throw std::runtime_error("no attribute " + std::string(attribute_name) + " in " + tag_name + " tag");
  }
  return value;
}

// A number in the classic locale, whatever the program's global locale is.
double to_double(const std::string & text)
{
  std::istringstream stream(text);
  // The classic locale keeps "0.5" parsing as a half even when the global locale uses a decimal
  // comma.
  stream.imbue(std::locale::classic());
  double value = 0.0;
  stream >> value;
  // Trailing whitespace is skipped and then must reach the end. "1.5 " gives 1.5, while "1.5x" and
  // "" fail and throw.
  if (stream.fail() || !(stream >> std::ws).eof()) {
    throw std::invalid_argument("Failed converting string to real number: '" + text + "'");
  }
  return value;
}

// The text of the first child element named child_name, as a number; default_value when there is none.
double child_value_or(const Element * parent, const char * child_name, double default_value)
{
  // A child that is missing or has no text counts as absent, so <offset/> gives the default. Text
  // that is not a number throws from to_double.
  const Element * child = parent->FirstChildElement(child_name);
  if (!child || !child->GetText()) {
    return default_value;
  }
  return to_double(child->GetText());
}

// Walks params_it and its following <param> siblings. A null start gives an empty map.
std::unordered_map<std::string, std::string> parse_parameters_from_xml(const Element * params_it)
{
  std::unordered_map<std::string, std::string> parameters;
  while (params_it) {
    // The attribute is read twice: once here to test for null, since building a std::string from
    // null is not allowed, and once below to keep it.
    if (!params_it->Attribute(kNameAttribute)) {
      throw std::runtime_error("no parameter name attribute set in param tag");
    }
    const std::string name = params_it->Attribute(kNameAttribute);
    // A repeated name overwrites the earlier value, so the last <param> with that name wins. An
    // empty <param> stores "".
    parameters[name] = get_text_for_element(params_it, name);
    params_it = params_it->NextSiblingElement(kParamTag);
  }
  return parameters;
}

InterfaceInfo parse_interface_from_xml(const Element * interface_it)
{
  InterfaceInfo interface;
  // The interface's tag name, command_interface or state_interface, labels the error when the name
  // attribute is missing.
  interface.name = get_attribute_value(interface_it, kNameAttribute, interface_it->Name());

  // Limits and the start value come as <param> children of the interface, e.g. <param
  // name="min">-1</param>. They stay as text and are not checked as numbers.
  auto params = parse_parameters_from_xml(interface_it->FirstChildElement(kParamTag));
  // Fields are set only when the key is present, so an absent min leaves interface.min as it was
  // default-constructed.
  auto take = [&params](const char * key, std::string & field) {
      auto it = params.find(key);
      if (it != params.end()) {
        field = it->second;
      }
    };
  take(kMinTag, interface.min);
  take(kMaxTag, interface.max);
  take(kInitialValueTag, interface.initial_value);

  // These defaults hold for joints and sensors. parse_component_from_xml overwrites them for gpio
  // interfaces.
  interface.data_type = "double";
  interface.size = 1;
  return interface;
}

std::string parse_data_type_attribute(const Element * element)
{
  const char * data_type = element->Attribute(kDataTypeAttribute);
  // An absent data_type attribute means "double". Any other text is kept without checking.
  return data_type ? data_type : "double";
}

int parse_size_attribute(const Element * element)
{
  const char * size = element->Attribute(kSizeAttribute);
  // An absent size attribute means one element.
  if (!size) {
    return 1;
  }
  // "[1-9][0-9]*", checked by hand: std::regex descends once per character and overflows the stack on a long
  // attribute.
  const bool positive_integer = size[0] >= '1' && size[0] <= '9' &&
    std::all_of(size + 1, size + std::strlen(size), [](char c) {return c >= '0' && c <= '9';});
  // The hand check rejects "0", "03", "-2" and "" because the first character must be 1 to 9.
  if (!positive_integer) {
    throw std::runtime_error("Could not parse size tag in \"" + std::string(element->Name()) + "\"." + "Got \"" +
            std::string(size) + "\", but expected a non-zero positive integer.");
  }
  // A string that passes the digit check can still exceed int, e.g. "99999999999". stoi then
  // throws out_of_range, which is reported with the same message.
  try {
    return std::stoi(size);
  } catch (const std::out_of_range &) {
    throw std::runtime_error("Could not parse size tag in \"" + std::string(element->Name()) + "\"." + "Got \"" +
            std::string(size) + "\", but expected a non-zero positive integer.");
  }
}

// <joint> and <sensor>: every interface is one double. <gpio> (with_types): interfaces may carry data_type and size.
ComponentInfo parse_component_from_xml(const Element * component_it, bool with_types)
{
  ComponentInfo component;
  // The element's own tag, joint, sensor or gpio, becomes the component type.
  component.type = component_it->Name();
  component.name = get_attribute_value(component_it, kNameAttribute, component.type);

  auto parse_interfaces = [&](const char * tag, std::vector<InterfaceInfo> & interfaces) {
      // Interfaces keep their document order within each tag. All command interfaces are read
      // before all state interfaces.
      for (auto * it = component_it->FirstChildElement(tag); it; it = it->NextSiblingElement(tag)) {
        interfaces.push_back(parse_interface_from_xml(it));
        if (with_types) {
          interfaces.back().data_type = parse_data_type_attribute(it);
          interfaces.back().size = parse_size_attribute(it);
        }
      }
    };
  parse_interfaces(kCommandInterfaceTag, component.command_interfaces);
  parse_interfaces(kStateInterfaceTag, component.state_interfaces);

  // Without a <param> child, the component's parameters stay empty.
  if (const auto * params_it = component_it->FirstChildElement(kParamTag)) {
    component.parameters = parse_parameters_from_xml(params_it);
  }
  return component;
}

template<typename InfoT>
InfoT parse_transmission_member_from_xml(const Element * element)
{
  InfoT info;
  info.name = get_attribute_value(element, kNameAttribute, element->Name());
  info.role = get_attribute_value(element, kRoleAttribute, element->Name());
  // With no child elements, a member gets reduction 1.0 and offset 0.0, so it passes values
  // through unchanged.
  info.mechanical_reduction = child_value_or(element, kReductionAttribute, 1.0);
  info.offset = child_value_or(element, kOffsetAttribute, 0.0);
  return info;
}

TransmissionInfo parse_transmission_from_xml(const Element * transmission_it)
{
  TransmissionInfo transmission;
  transmission.name = get_attribute_value(transmission_it, kNameAttribute, transmission_it->Name());
  // A transmission must name a plug-in, but an empty <plugin/> only logs and leaves the type as
  // "".
  const auto * plugin_it = transmission_it->FirstChildElement(kPluginNameTag);
  if (!plugin_it) {
    throw std::runtime_error("Missing <plugin> tag of <transmission> element in your URDF.");
  }
  // Joint and actuator members are read as separate lists, each in document order.
  transmission.type = get_text_for_element(plugin_it, kPluginNameTag);
  for (auto * it = transmission_it->FirstChildElement(kJointTag); it; it = it->NextSiblingElement(kJointTag)) {
    transmission.joints.push_back(parse_transmission_member_from_xml<JointInfo>(it));
  }
  for (auto * it = transmission_it->FirstChildElement(kActuatorTag); it;
    it = it->NextSiblingElement(kActuatorTag))
  {
    transmission.actuators.push_back(parse_transmission_member_from_xml<ActuatorInfo>(it));
  }
  // A transmission without <param> children gets an empty map.
  transmission.parameters = parse_parameters_from_xml(transmission_it->FirstChildElement(kParamTag));
  return transmission;
}

// Every joint a transmission names must be a joint of the same block.
void check_transmission_joints(const HardwareInfo & hardware)
{
  // The check runs after every child element has been read, so a transmission may appear before
  // the joints it names.
  std::unordered_set<std::string> joints;
  for (const auto & joint : hardware.joints) {
    joints.insert(joint.name);
  }
  for (const auto & transmission : hardware.transmissions) {
    for (const auto & joint : transmission.joints) {
      // The check is by name only, e.g. a transmission joint "wrist" needs a <joint name="wrist">
      // in the same ros2_control block.
      if (joints.count(joint.name) == 0) {
        throw std::runtime_error("Error parsing transmission '" + transmission.name + "': joint '" + joint.name +
                "' is not declared as a <joint> of the ros2_control block '" + hardware.name + "'.");
      }
    }
  }
}

HardwareInfo parse_resource_from_xml(const Element * ros2_control_it, const std::string & urdf)
{
  HardwareInfo hardware;
  // A block needs both name and type attributes, or the parse throws.
  hardware.name = get_attribute_value(ros2_control_it, kNameAttribute, kROS2ControlTag);
  hardware.type = get_attribute_value(ros2_control_it, kTypeAttribute, kROS2ControlTag);

  for (const auto * child = ros2_control_it->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string tag = child->Name();
    if (tag == kHardwareTag) {
      // A <hardware> without a <plugin> child throws. If <hardware> appears twice, the later one
      // replaces the plug-in name and, when it has <param> children, the parameters.
      const auto * plugin_it = child->FirstChildElement(kPluginNameTag);
      if (!plugin_it) {
        throw std::runtime_error("Missing <plugin> tag of <hardware> element in your URDF.");
      }
      hardware.hardware_class_type = get_text_for_element(plugin_it, std::string("hardware ") + kPluginNameTag);
      if (const auto * params_it = child->FirstChildElement(kParamTag)) {
        hardware.hardware_parameters = parse_parameters_from_xml(params_it);
      }
    } else if (tag == kJointTag) {
      hardware.joints.push_back(parse_component_from_xml(child, false));
    } else if (tag == kSensorTag) {
      hardware.sensors.push_back(parse_component_from_xml(child, false));
    } else if (tag == kGPIOTag) {
      hardware.gpios.push_back(parse_component_from_xml(child, true));
    } else if (tag == kTransmissionTag) {
      hardware.transmissions.push_back(parse_transmission_from_xml(child));
    } else {
      // Any child tag other than the five handled here stops the parse.
      throw std::runtime_error("invalid tag name " + tag);
    }
  }
  check_transmission_joints(hardware);
  // Each block keeps a copy of the whole URDF, not just its own part.
  hardware.original_xml = urdf;
  return hardware;
}

}  // namespace

std::vector<HardwareInfo> parse_control_resources_from_urdf(const std::string & urdf)
{
  // An empty string is rejected before tinyxml2 sees it.
  if (urdf.empty()) {
    throw std::runtime_error("empty URDF passed to robot");
  }
  tinyxml2::XMLDocument doc;
  doc.Parse(urdf.c_str());
  // A syntax error is reported with tinyxml2's own message.
  if (doc.Error()) {
    throw std::runtime_error("invalid URDF passed in to robot parser: " + std::string(doc.ErrorStr()));
  }

  const Element * robot_it = doc.RootElement();
  // The root must be exactly <robot>. A document whose root is another element throws here.
  if (!robot_it || std::strcmp(robot_it->Name(), kRobotTag) != 0) {
    throw std::runtime_error("the robot tag is not root element in URDF");
  }

  // Only direct children of <robot> are searched, and at least one ros2_control block is required.
  const Element * ros2_control_it = robot_it->FirstChildElement(kROS2ControlTag);
  if (!ros2_control_it) {
    throw std::runtime_error("no " + std::string(kROS2ControlTag) + " tag");
  }

  std::vector<HardwareInfo> hardware_info;
  // Blocks are parsed in document order, and the first block that fails stops the whole parse.
  for (; ros2_control_it; ros2_control_it = ros2_control_it->NextSiblingElement(kROS2ControlTag)) {
    hardware_info.push_back(parse_resource_from_xml(ros2_control_it, urdf));
  }
  return hardware_info;
}

}  // namespace hardware_interface
