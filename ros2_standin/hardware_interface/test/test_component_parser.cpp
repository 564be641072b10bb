// The robot-description parser: what a ros2_control block turns into, and the documents it refuses.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hardware_interface/component_parser.hpp"

namespace
{

using hardware_interface::parse_control_resources_from_urdf;

// Two ros2_control blocks. The first uses every tag kind: a hardware param with no text,
// interfaces with and without params, and a gpio with data_type and size attributes. It also has a
// transmission on joint1 of the same block, while the second is a plain actuator.
const char kFullDescription[] = R"(<?xml version="1.0"?>
<robot name="arm">
  <link name="base"/>
  <ros2_control name="ArmSystem" type="system">
    <hardware>
      <plugin>vendor/ArmSystem</plugin>
      <param name="ip">10.0.0.2</param>
      <param name="empty"></param>
    </hardware>
    <joint name="joint1">
      <command_interface name="position">
        <param name="min">-1.5</param>
        <param name="max">1.5</param>
      </command_interface>
      <command_interface name="velocity"/>
      <state_interface name="position">
        <param name="initial_value">0.25</param>
      </state_interface>
      <state_interface name="velocity"/>
      <param name="offset">3</param>
    </joint>
    <joint name="joint2">
      <state_interface name="effort"/>
    </joint>
    <sensor name="ft">
      <state_interface name="force.x"/>
      <param name="frame_id">tool</param>
    </sensor>
    <gpio name="io">
      <command_interface name="digital_output_0" data_type="bool"/>
      <state_interface name="analog_in" size="4"/>
      <state_interface name="digital_input_0"/>
    </gpio>
    <transmission name="t1">
      <plugin>transmission_interface/SimpleTransmission</plugin>
      <joint name="joint1" role="joint1"><mechanical_reduction>50</mechanical_reduction></joint>
      <actuator name="motor1" role="actuator1"/>
    </transmission>
  </ros2_control>
  <ros2_control name="Gripper" type="actuator">
    <hardware><plugin>vendor/Gripper</plugin></hardware>
    <joint name="finger"><command_interface name="position"/></joint>
  </ros2_control>
</robot>)";

// Blocks, components and interfaces come back in document order, which is why indices are used
// throughout.
TEST(ComponentParser, ReadsEveryPartOfTheBlocksInOrder)
{
  auto infos = parse_control_resources_from_urdf(kFullDescription);
  ASSERT_EQ(infos.size(), 2u);
  const auto & arm = infos[0];
  EXPECT_EQ(arm.name, "ArmSystem");
  EXPECT_EQ(arm.type, "system");
  EXPECT_EQ(arm.hardware_class_type, "vendor/ArmSystem");
  EXPECT_EQ(arm.hardware_parameters.at("ip"), "10.0.0.2");
  EXPECT_EQ(arm.hardware_parameters.at("empty"), "");  // a param without text is empty, not an error
  // The stored XML is the whole input document, not only the block it came from.
  EXPECT_EQ(arm.original_xml, kFullDescription);

  ASSERT_EQ(arm.joints.size(), 2u);
  const auto & joint1 = arm.joints[0];
  EXPECT_EQ(joint1.name, "joint1");
  EXPECT_EQ(joint1.type, "joint");
  ASSERT_EQ(joint1.command_interfaces.size(), 2u);
  EXPECT_EQ(joint1.command_interfaces[0].name, "position");
  EXPECT_EQ(joint1.command_interfaces[0].min, "-1.5");
  EXPECT_EQ(joint1.command_interfaces[0].max, "1.5");
  EXPECT_EQ(joint1.command_interfaces[1].name, "velocity");
  // An interface without a min param has an empty min string rather than a missing value.
  EXPECT_EQ(joint1.command_interfaces[1].min, "");
  ASSERT_EQ(joint1.state_interfaces.size(), 2u);
  EXPECT_EQ(joint1.state_interfaces[0].initial_value, "0.25");
  // Without attributes, a state interface defaults to data type "double" and size 1.
  EXPECT_EQ(joint1.state_interfaces[0].data_type, "double");
  EXPECT_EQ(joint1.state_interfaces[0].size, 1);
  EXPECT_EQ(joint1.parameters.at("offset"), "3");
  EXPECT_EQ(arm.joints[1].state_interfaces.at(0).name, "effort");

  ASSERT_EQ(arm.sensors.size(), 1u);
  EXPECT_EQ(arm.sensors[0].type, "sensor");
  EXPECT_EQ(arm.sensors[0].state_interfaces.at(0).name, "force.x");
  EXPECT_EQ(arm.sensors[0].parameters.at("frame_id"), "tool");

  ASSERT_EQ(arm.gpios.size(), 1u);
  const auto & io = arm.gpios[0];
  EXPECT_EQ(io.type, "gpio");
  // data_type comes from the attribute while size keeps its default of 1.
  EXPECT_EQ(io.command_interfaces.at(0).data_type, "bool");
  EXPECT_EQ(io.command_interfaces.at(0).size, 1);
  EXPECT_EQ(io.state_interfaces.at(0).data_type, "double");
  // size="4" sets only the size; the data type stays the default "double".
  EXPECT_EQ(io.state_interfaces.at(0).size, 4);
  EXPECT_EQ(io.state_interfaces.at(1).name, "digital_input_0");

  ASSERT_EQ(arm.transmissions.size(), 1u);
  EXPECT_EQ(arm.transmissions[0].type, "transmission_interface/SimpleTransmission");
  // The reduction text "50" is read as the number 50.0.
  EXPECT_EQ(arm.transmissions[0].joints.at(0).mechanical_reduction, 50.0);
  EXPECT_EQ(arm.transmissions[0].actuators.at(0).name, "motor1");

  EXPECT_EQ(infos[1].name, "Gripper");
  EXPECT_EQ(infos[1].type, "actuator");
  EXPECT_EQ(infos[1].joints.at(0).command_interfaces.at(0).name, "position");
}

// name becomes the test name suffix, and error_start is the expected beginning of the exception
// message, not the whole message.
struct BadDocument
{
  const char * name;
  std::string urdf;
  std::string error_start;
};

class BadDocuments : public ::testing::TestWithParam<BadDocument> {};

// Passes only when parsing throws std::runtime_error with the expected start. Any other exception
// type fails the test, and no exception reaches FAIL.
TEST_P(BadDocuments, AreRefusedWithTheirError)
{
  const auto & c = GetParam();
  try {
    parse_control_resources_from_urdf(c.urdf);
    FAIL() << "accepted";
  } catch (const std::runtime_error & e) {
    // Compares prefixes: a message shorter than error_start is cut to itself and so differs. The
    // full message is printed on a mismatch.
    EXPECT_EQ(std::string(e.what()).substr(0, c.error_start.size()), c.error_start) << e.what();
  }
}

// Wraps inner in a robot root and one ros2_control block. Passing attributes replaces both
// defaults, which lets a case drop just name or just type.
std::string block(const std::string & inner, const std::string & attributes = R"(name="S" type="system")")
{
  return "<robot name=\"r\"><ros2_control " + attributes + ">" + inner + "</ros2_control></robot>";
}

// A minimal valid hardware element, so each case that uses it fails only on the part it targets.
const std::string kHardware = "<hardware><plugin>p/P</plugin></hardware>";

// Covers an empty document, malformed XML, a wrong root, no block, and missing name, type, plugin
// or param names. It also covers an unknown tag, sizes of zero, text or excess length, and a
// transmission naming joint k when only j is declared. The final lambda turns each case's name
// into its test name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Parser, BadDocuments, ::testing::Values(
  BadDocument{"empty", "", "empty URDF passed to robot"},
  BadDocument{"not_xml", "<robot><ros2_control", "invalid URDF passed in to robot parser: "},
  BadDocument{"root_not_robot", "<model><ros2_control name=\"S\" type=\"system\"/></model>",
    "the robot tag is not root element in URDF"},
  BadDocument{"no_block", "<robot name=\"r\"><link name=\"l\"/></robot>", "no ros2_control tag"},
  BadDocument{"block_without_name", block(kHardware, "type=\"system\""),
    "no attribute name in ros2_control tag"},
  BadDocument{"block_without_type", block(kHardware, "name=\"S\""), "no attribute type in ros2_control tag"},
  BadDocument{"hardware_without_plugin", block("<hardware><param name=\"a\">1</param></hardware>"),
    "Missing <plugin> tag of <hardware> element in your URDF."},
  BadDocument{"unknown_tag", block(kHardware + "<motor name=\"m\"/>"), "invalid tag name motor"},
  BadDocument{"joint_without_name", block(kHardware + "<joint><state_interface name=\"position\"/></joint>"),
    "no attribute name in joint tag"},
  BadDocument{"interface_without_name", block(kHardware + "<joint name=\"j\"><state_interface/></joint>"),
    "no attribute name in state_interface tag"},
  BadDocument{"param_without_name", block("<hardware><plugin>p/P</plugin><param>1</param></hardware>"),
    "no parameter name attribute set in param tag"},
  BadDocument{"gpio_size_zero",
    block(kHardware + "<gpio name=\"g\"><state_interface name=\"a\" size=\"0\"/></gpio>"),
    "Could not parse size tag in \"state_interface\".Got \"0\", but expected a non-zero positive integer."},
  BadDocument{"gpio_size_text",
    block(kHardware + "<gpio name=\"g\"><state_interface name=\"a\" size=\"x2\"/></gpio>"),
    "Could not parse size tag"},
  // A size far too long for an int: refused, and read without a descent per digit (such a descent overflowed the
  // stack).
  BadDocument{"gpio_size_huge", block(kHardware + "<gpio name=\"g\"><state_interface name=\"a\" size=\"1" +
    std::string(2000000, '0') + "\"/></gpio>"), "Could not parse size tag"},
  BadDocument{"transmission_without_plugin", block(kHardware + "<joint name=\"j\"/><transmission name=\"t\"/>"),
    "Missing <plugin> tag of <transmission> element in your URDF."},
  BadDocument{"transmission_of_unknown_joint", block(kHardware + "<joint name=\"j\"/><transmission name=\"t\">"
    "<plugin>x</plugin><joint name=\"k\" role=\"r\"/></transmission>"), "Error parsing transmission 't'"}),
  [](const ::testing::TestParamInfo<BadDocument> & info) {return std::string(info.param.name);});

}  // namespace
