// The header generated from sample_parameters.yaml: defaults, overrides, nested names and a prefix, declarations
// left to the node's owner, wrong types, failing validators at start and at run time, and is_old.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"
#include "sample_parameters.hpp"

namespace
{

using sample_parameters::ParamListener;

class GeneratedParameters : public ::testing::Test
{
protected:
  static void SetUpTestSuite() {rclcpp::init(0, nullptr);}
  static void TearDownTestSuite() {rclcpp::shutdown();}

  // A node with the required tool_name set and the given overrides on top.
  static rclcpp::Node::SharedPtr MakeNode(std::vector<rclcpp::Parameter> overrides = {},
    bool like_a_controller = false)
  {
    overrides.insert(overrides.begin(), rclcpp::Parameter("tool_name", "gripper"));
    rclcpp::NodeOptions options;
    options.parameter_overrides(overrides);
    if (like_a_controller) {
      // Controller nodes declare every override at once, dynamically typed.
      options.allow_undeclared_parameters(true).automatically_declare_parameters_from_overrides(true);
    }
    return std::make_shared<rclcpp::Node>("generated_parameters_test", options);
  }
};

TEST_F(GeneratedParameters, DefaultsAreDeclaredWithTheirDescriptors)
{
  auto node = MakeNode();
  auto listener = std::make_shared<ParamListener>(node);
  auto params = listener->get_params();
  EXPECT_EQ(params.robot_sn, "");
  EXPECT_DOUBLE_EQ(params.rate, 10.0);
  EXPECT_EQ(params.count, 3);
  EXPECT_EQ(params.mode, "position");
  EXPECT_EQ(params.joints, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(params.enabled);
  EXPECT_EQ(params.tool_name, "gripper");
  EXPECT_DOUBLE_EQ(params.gains.p, 1.5);
  EXPECT_EQ(params.gains.limits, (std::vector<double>{1.0, 2.0}));

  auto stack = listener->get_stack_params();
  EXPECT_DOUBLE_EQ(stack.rate, 10.0);
  EXPECT_EQ(stack.count, 3);
  EXPECT_DOUBLE_EQ(stack.gains.p, 1.5);

  auto descriptors = node->describe_parameters({"robot_sn", "rate", "count", "gains.p"});
  ASSERT_EQ(descriptors.size(), 4u);
  EXPECT_EQ(descriptors[0].description, "Robot arm serial number");
  EXPECT_FALSE(descriptors[0].read_only);
  EXPECT_EQ(descriptors[0].type, rcl_interfaces::msg::ParameterType::PARAMETER_STRING);
  ASSERT_EQ(descriptors[1].floating_point_range.size(), 1u);
  EXPECT_DOUBLE_EQ(descriptors[1].floating_point_range[0].from_value, 0.0);
  EXPECT_DOUBLE_EQ(descriptors[1].floating_point_range[0].to_value, 100.0);
  ASSERT_EQ(descriptors[2].integer_range.size(), 1u);
  EXPECT_EQ(descriptors[2].integer_range[0].from_value, 1);
  EXPECT_TRUE(descriptors[3].read_only);
}

TEST_F(GeneratedParameters, OverridesReplaceDefaultsAlsoUnderAPrefix)
{
  {
    auto listener = std::make_shared<ParamListener>(MakeNode({
        rclcpp::Parameter("robot_sn", "ABC-123"), rclcpp::Parameter("rate", 50.0),
        rclcpp::Parameter("joints", std::vector<std::string>{"x", "y", "z"}),
        rclcpp::Parameter("gains.limits", std::vector<double>{0.5})}));
    auto params = listener->get_params();
    EXPECT_EQ(params.robot_sn, "ABC-123");
    EXPECT_DOUBLE_EQ(params.rate, 50.0);
    EXPECT_EQ(params.joints, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(params.gains.limits, (std::vector<double>{0.5}));
  }
  {
    auto node = MakeNode({rclcpp::Parameter("arm.robot_sn", "XYZ-9"), rclcpp::Parameter("arm.tool_name", "t1")});
    auto listener = std::make_shared<ParamListener>(node, "arm");  // the '.' is added
    auto params = listener->get_params();
    EXPECT_EQ(params.robot_sn, "XYZ-9");
    EXPECT_EQ(params.tool_name, "t1");
    EXPECT_TRUE(node->has_parameter("arm.gains.p"));
  }
  {
    // Through the parameters interface alone (no node logger).
    auto node = MakeNode({rclcpp::Parameter("robot_sn", "S1")});
    ParamListener listener(node->get_node_parameters_interface());
    EXPECT_EQ(listener.get_params().robot_sn, "S1");
  }
}

TEST_F(GeneratedParameters, ParametersTheNodeAlreadyHasAreNotDeclaredAgain)
{
  // A controller node declares its overrides dynamically typed: the listener reads them as they are, so a
  // value of another type than the definition's fails at the conversion.
  auto node = MakeNode({rclcpp::Parameter("robot_sn", "R-1")}, true);
  EXPECT_EQ(std::make_shared<ParamListener>(node)->get_params().robot_sn, "R-1");

  auto int_for_double = MakeNode({rclcpp::Parameter("gains.p", 1)}, true);
  EXPECT_THROW(std::make_shared<ParamListener>(int_for_double), rclcpp::ParameterTypeException);
  // A validator reads the value first, with the parameter's name in the exception.
  auto validated_int_for_double = MakeNode({rclcpp::Parameter("rate", 1)}, true);
  EXPECT_THROW(
    std::make_shared<ParamListener>(validated_int_for_double), rclcpp::exceptions::InvalidParameterTypeException);

  // Declared by the listener itself (statically typed): rclcpp refuses the override's type.
  auto static_node = MakeNode({rclcpp::Parameter("rate", 1)});
  EXPECT_THROW(std::make_shared<ParamListener>(static_node), rclcpp::exceptions::InvalidParameterTypeException);
}

TEST_F(GeneratedParameters, MissingRequiredParameterIsRefused)
{
  rclcpp::NodeOptions options;
  auto node = std::make_shared<rclcpp::Node>("generated_parameters_required", options);
  EXPECT_THROW(std::make_shared<ParamListener>(node), std::runtime_error);
}

TEST_F(GeneratedParameters, FailingValidatorsAtStartNameTheParameter)
{
  struct Case
  {
    rclcpp::Parameter value;
    std::string reason;
  };
  const std::vector<Case> cases = {
    {rclcpp::Parameter("mode", "torque"), "Invalid value set during initialization for parameter 'mode': "},
    {rclcpp::Parameter("joints", std::vector<std::string>{"a", "a"}),
      "Invalid value set during initialization for parameter 'joints': "},
    {rclcpp::Parameter("gains.limits", std::vector<double>{1.0, 7.5}),
      "Invalid value set during initialization for parameter 'gains.limits': "},
    {rclcpp::Parameter("tool_name", "9lives"),
      "Invalid value set during initialization for parameter 'tool_name': 'tool_name' must start with a letter"},
    {rclcpp::Parameter("rate", 250.0), "Invalid value set during initialization for parameter 'rate': "},
  };
  for (const auto & c : cases) {
    // Controller-like nodes, so that the listener's own checks (not rclcpp's ranges) see the value.
    auto node = MakeNode({c.value}, true);
    try {
      ParamListener listener(node);
      ADD_FAILURE() << c.value.get_name() << " was accepted";
    } catch (const rclcpp::exceptions::InvalidParameterValueException & e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
    }
  }
}

TEST_F(GeneratedParameters, ChangesAreValidatedAppliedAndStamped)
{
  auto node = MakeNode();
  auto listener = std::make_shared<ParamListener>(node);
  auto before = listener->get_params();
  EXPECT_FALSE(listener->is_old(before));

  auto result = node->set_parameter(rclcpp::Parameter("robot_sn", "NEW-1"));
  EXPECT_TRUE(result.successful);
  EXPECT_TRUE(listener->is_old(before));
  auto after = listener->get_params();
  EXPECT_EQ(after.robot_sn, "NEW-1");
  EXPECT_FALSE(listener->is_old(after));
  EXPECT_TRUE(listener->try_update_params(before));
  EXPECT_EQ(before.robot_sn, "NEW-1");

  // One failing value refuses the whole set: nothing changes, the stamp neither.
  auto refused = node->set_parameters_atomically(
    {rclcpp::Parameter("count", 7), rclcpp::Parameter("mode", "torque")});
  EXPECT_FALSE(refused.successful);
  EXPECT_NE(refused.reason.find("torque"), std::string::npos) << refused.reason;
  EXPECT_FALSE(listener->is_old(after));
  EXPECT_EQ(listener->get_params().count, 3);

  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("mode", "velocity")).successful);
  EXPECT_EQ(listener->get_params().mode, "velocity");
}

}  // namespace
