// The ROS command line: the YAML typing of "-p name:=value" and the shape of --ros-args.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/logging.h"

namespace
{

using rclcpp::ParameterType;
using rclcpp::ParameterValue;
using rclcpp::detail::parse_arguments;
using rclcpp::detail::parse_parameter_value;

struct TypingCase
{
  const char * text;
  ParameterValue expected;
};

TEST(ParameterValueTyping, ScalarsFollowTheYamlRulesOfRos)
{
  const std::vector<TypingCase> cases = {
    {"true", ParameterValue(true)}, {"False", ParameterValue(false)}, {"on", ParameterValue(true)},
    {"NO", ParameterValue(false)}, {"y", ParameterValue(true)},
    {"42", ParameterValue(int64_t{42})}, {"-7", ParameterValue(int64_t{-7})},
    {"0x1A", ParameterValue(int64_t{26})}, {"010", ParameterValue(int64_t{8})},
    {"2.5", ParameterValue(2.5)}, {"1e3", ParameterValue(1000.0)}, {"-0.0", ParameterValue(-0.0)},
    {"99999999999999999999", ParameterValue(1e20)},  // too large for an integer: a double
    {"hello", ParameterValue(std::string("hello"))}, {"'42'", ParameterValue(std::string("42"))},
    {"\"true\"", ParameterValue(std::string("true"))}, {"/a/b", ParameterValue(std::string("/a/b"))},
    {"[1, 2, 3]", ParameterValue(std::vector<int64_t>{1, 2, 3})},
    {"[1.5, 2.0]", ParameterValue(std::vector<double>{1.5, 2.0})},
    {"[true, off]", ParameterValue(std::vector<bool>{true, false})},
    {"[a, 'b, c']", ParameterValue(std::vector<std::string>{"a", "b, c"})},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(parse_parameter_value(c.text), c.expected) << c.text;
  }
}

TEST(ParameterValueTyping, SpecialFloatsAreDoubles)
{
  for (const char * text : {".inf", "+.inf", "inf", ".Inf"}) {
    auto v = parse_parameter_value(text);
    ASSERT_EQ(v.get_type(), ParameterType::PARAMETER_DOUBLE) << text;
    EXPECT_TRUE(std::isinf(v.get<double>()) && v.get<double>() > 0) << text;
  }
  EXPECT_TRUE(parse_parameter_value("-.inf").get<double>() < 0);
  for (const char * text : {".nan", ".NaN", "nan"}) {
    auto v = parse_parameter_value(text);
    ASSERT_EQ(v.get_type(), ParameterType::PARAMETER_DOUBLE) << text;
    EXPECT_TRUE(std::isnan(v.get<double>())) << text;
  }
}

TEST(ParameterValueTyping, MixedOrEmptySequencesAreRefused)
{
  for (const char * text : {"[1, 2.5]", "[true, 1]", "[]", "[a, 'b]"}) {
    EXPECT_THROW(parse_parameter_value(text), std::invalid_argument) << text;
  }
}

TEST(RosArguments, OnlyTheRosRegionIsParsed)
{
  auto args = parse_arguments({"prog", "plain", "--ros-args", "-p", "a:=1", "--param", "node:b:=x", "-r",
      "chatter:=talk", "-r", "__node:=renamed", "--remap", "__ns:=/ns", "--log-level", "debug", "--log-level",
      "my.logger:=error", "--", "after", "--ros-args", "-p", "c:=true"});
  EXPECT_EQ(args.non_ros_arguments, (std::vector<std::string>{"prog", "plain", "after"}));
  ASSERT_EQ(args.parameters.size(), 3u);
  EXPECT_EQ(args.parameters[0].name, "a");
  EXPECT_EQ(args.parameters[0].node, "");
  EXPECT_EQ(args.parameters[1].node, "node");
  EXPECT_EQ(args.parameters[1].value, ParameterValue(std::string("x")));
  EXPECT_EQ(args.parameters[2].value, ParameterValue(true));
  ASSERT_EQ(args.remaps.size(), 3u);
  EXPECT_EQ(args.remaps[0].from, "chatter");
  EXPECT_EQ(args.remaps[0].to, "talk");
  EXPECT_EQ(args.remaps[1].kind, rclcpp::detail::RemapRule::Kind::NodeName);
  EXPECT_EQ(args.remaps[2].kind, rclcpp::detail::RemapRule::Kind::Namespace);
  ASSERT_TRUE(args.default_log_level.has_value());
  EXPECT_EQ(*args.default_log_level, RCUTILS_LOG_SEVERITY_DEBUG);
  ASSERT_EQ(args.logger_levels.size(), 1u);
  EXPECT_EQ(args.logger_levels[0].first, "my.logger");
  EXPECT_EQ(args.logger_levels[0].second, RCUTILS_LOG_SEVERITY_ERROR);
  EXPECT_TRUE(args.unknown_ros_arguments.empty());
}

TEST(RosArguments, UnknownFlagsAreCollected)
{
  auto args = parse_arguments({"prog", "--ros-args", "--bogus", "-p", "a:=1"});
  EXPECT_EQ(args.unknown_ros_arguments, (std::vector<std::string>{"--bogus"}));
}

TEST(RosArguments, MalformedRulesAreRefused)
{
  const std::vector<std::vector<std::string>> cases = {
    {"prog", "--ros-args", "-p"},
    {"prog", "--ros-args", "-p", "no_assignment"},
    {"prog", "--ros-args", "-p", ":=1"},
    {"prog", "--ros-args", "-p", "a:=[1, 2.5]"},
    {"prog", "--ros-args", "-r", "a:="},
    {"prog", "--ros-args", "--log-level", "loud"},
    {"prog", "--ros-args", "--params-file", "x.yaml"},
  };
  for (const auto & c : cases) {
    EXPECT_THROW(parse_arguments(c), rclcpp::exceptions::RCLInvalidROSArgsError) << c.back();
  }
}

TEST(RosArguments, NodeSpecificOverridesApplyToThatNodeOnly)
{
  auto args = parse_arguments({"prog", "--ros-args", "-p", "x:=1", "-p", "talker:x:=2", "-p",
      "/ns/listener:y:=3"});
  auto talker = rclcpp::detail::parameter_overrides_for(args, "talker", "/talker");
  EXPECT_EQ(talker.at("x"), ParameterValue(int64_t{2}));
  EXPECT_EQ(talker.count("y"), 0u);
  auto listener = rclcpp::detail::parameter_overrides_for(args, "listener", "/ns/listener");
  EXPECT_EQ(listener.at("x"), ParameterValue(int64_t{1}));
  EXPECT_EQ(listener.at("y"), ParameterValue(int64_t{3}));
}

}  // namespace
