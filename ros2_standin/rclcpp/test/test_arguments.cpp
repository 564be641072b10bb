// The ROS command line: the YAML typing of "-p name:=value", parameter files, node selectors and the shape of
// --ros-args.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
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

// One command-line text paired with the typed value parse_parameter_value must produce for it.
struct TypingCase
{
  const char * text;
  ParameterValue expected;
};

TEST(ParameterValueTyping, ScalarsFollowTheYamlRulesOfRos)
{
  // Covers each YAML form: bool words in any case, decimal, hex and leading-zero octal integers
  // (0x1A is 26, 010 is 8), floats, quoted text kept as strings, and uniform sequences typed by
  // their elements.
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
    // The text is streamed on failure to show which case broke.
    EXPECT_EQ(parse_parameter_value(c.text), c.expected) << c.text;
  }
}

TEST(ParameterValueTyping, SpecialFloatsAreDoubles)
{
  // Infinity is checked by sign and NaN by isnan, because NaN never equals itself and cannot go
  // through an EXPECT_EQ table.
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

TEST(ParameterValueTyping, MixedSequencesAreRefusedAndEmptyOnesCarryNoValue)
{
  // Sequences that mix element types, or hold an unterminated quote, throw std::invalid_argument.
  for (const char * text : {"[1, 2.5]", "[true, 1]", "[a, 'b]"}) {
    EXPECT_THROW(parse_parameter_value(text), std::invalid_argument) << text;
  }
  // Refused only when a node would take it (InvalidParameterValueException "No parameter value set").
  EXPECT_EQ(parse_parameter_value("[]").get_type(), ParameterType::PARAMETER_NOT_SET);
  EXPECT_EQ(parse_parameter_value("[ ]").get_type(), ParameterType::PARAMETER_NOT_SET);
}

TEST(RosArguments, OnlyTheRosRegionIsParsed)
{
  // Text before --ros-args, and after -- up to the next --ros-args, is passed through; both
  // --ros-args regions are parsed.
  auto args = parse_arguments({"prog", "plain", "--ros-args", "-p", "a:=1", "--param", "node:b:=x", "-r",
      "chatter:=talk", "-r", "__node:=renamed", "--remap", "__ns:=/ns", "--log-level", "debug", "--log-level",
      "my.logger:=error", "--", "after", "--ros-args", "-p", "c:=true"});
  // prog stays first and after is kept, while no flag or value of the ROS regions appears here.
  EXPECT_EQ(args.non_ros_arguments, (std::vector<std::string>{"prog", "plain", "after"}));
  // Rules without a node selector belong to "/**", kept in the order first seen.
  const auto & sections = args.parameters.sections;
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].node, "/**");
  ASSERT_EQ(sections[0].parameters.size(), 2u);
  EXPECT_EQ(sections[0].parameters[0].first, "a");
  EXPECT_EQ(sections[0].parameters[1].first, "c");
  EXPECT_EQ(sections[0].parameters[1].second, ParameterValue(true));
  EXPECT_EQ(sections[1].node, "node");
  EXPECT_EQ(sections[1].parameters.at(0).first, "b");
  EXPECT_EQ(sections[1].parameters.at(0).second, ParameterValue(std::string("x")));
  // -r renames topics, while __node and __ns on the left make node-name and namespace rules.
  ASSERT_EQ(args.remaps.size(), 3u);
  EXPECT_EQ(args.remaps[0].from, "chatter");
  EXPECT_EQ(args.remaps[0].to, "talk");
  EXPECT_EQ(args.remaps[1].kind, rclcpp::detail::RemapRule::Kind::NodeName);
  EXPECT_EQ(args.remaps[2].kind, rclcpp::detail::RemapRule::Kind::Namespace);
  // --log-level with a bare severity sets the default level, while name:=severity sets one logger.
  ASSERT_TRUE(args.default_log_level.has_value());
  EXPECT_EQ(*args.default_log_level, RCUTILS_LOG_SEVERITY_DEBUG);
  ASSERT_EQ(args.logger_levels.size(), 1u);
  EXPECT_EQ(args.logger_levels[0].first, "my.logger");
  EXPECT_EQ(args.logger_levels[0].second, RCUTILS_LOG_SEVERITY_ERROR);
  EXPECT_TRUE(args.unknown_ros_arguments.empty());
}

TEST(RosArguments, UnknownFlagsAreCollected)
{
  // An unknown flag is recorded rather than refused, and parsing goes on with the flags after it.
  auto args = parse_arguments({"prog", "--ros-args", "--bogus", "-p", "a:=1"});
  EXPECT_EQ(args.unknown_ros_arguments, (std::vector<std::string>{"--bogus"}));
}

TEST(RosArguments, MalformedRulesAreRefused)
{
  // Each command line has one fault: a missing argument, no :=, an empty name or value, a mixed
  // array, an unknown severity, or an absent parameters file.
  const std::vector<std::vector<std::string>> cases = {
    {"prog", "--ros-args", "-p"},
    {"prog", "--ros-args", "-p", "no_assignment"},
    {"prog", "--ros-args", "-p", ":=1"},
    {"prog", "--ros-args", "-p", "a:=[1, 2.5]"},
    {"prog", "--ros-args", "-r", "a:="},
    {"prog", "--ros-args", "--log-level", "loud"},
    {"prog", "--ros-args", "--params-file"},
    {"prog", "--ros-args", "--params-file", "/nonexistent/params.yaml"},
  };
  for (const auto & c : cases) {
    // The last argument is printed to tell the cases apart.
    EXPECT_THROW(parse_arguments(c), rclcpp::exceptions::RCLInvalidROSArgsError) << c.back();
  }
}

TEST(RosArguments, NodeSelectorsOfParameterRulesMatchTheFullyQualifiedName)
{
  // Rules by reach: x for every node, x for talker, y for /ns/listener, and z for any node
  // directly under /ns.
  auto args = parse_arguments({"prog", "--ros-args", "-p", "x:=1", "-p", "talker:x:=2", "-p",
      "/ns/listener:y:=3", "-p", "/ns/*:z:=4"});
  // /talker gets the x:=2 written for talker and neither rule written for /ns.
  auto talker = rclcpp::detail::parameter_overrides_for(args, "/talker");
  EXPECT_EQ(talker.at("x"), ParameterValue(int64_t{2}));
  EXPECT_EQ(talker.count("y"), 0u);
  EXPECT_EQ(talker.count("z"), 0u);
  // "talker" means "/talker": a talker in a namespace is another node.
  auto namespaced_talker = rclcpp::detail::parameter_overrides_for(args, "/ns/talker");
  EXPECT_EQ(namespaced_talker.at("x"), ParameterValue(int64_t{1}));
  EXPECT_EQ(namespaced_talker.at("z"), ParameterValue(int64_t{4}));
  auto listener = rclcpp::detail::parameter_overrides_for(args, "/ns/listener");
  EXPECT_EQ(listener.at("x"), ParameterValue(int64_t{1}));
  EXPECT_EQ(listener.at("y"), ParameterValue(int64_t{3}));
}

TEST(NodeSelectors, MatchAsRclMatchesThem)
{
  struct Case
  {
    const char * selector;
    const char * fqn;
    bool matches;
  };
  // Rules shown: a relative selector is rooted at /, * matches exactly one name segment, **
  // matches any number of segments including none, and a dot is literal.
  const std::vector<Case> cases = {
    {"node", "/node", true}, {"node", "/ns/node", false}, {"/node", "/node", true},
    {"ns/node", "/ns/node", true}, {"/ns/node", "/ns/node", true}, {"/ns/node", "/node", false},
    {"/**", "/node", true}, {"/**", "/a/b/c/node", true}, {"**", "/node", true},
    {"/*", "/node", true}, {"/*", "/ns/node", false}, {"/ns/*", "/ns/node", true}, {"/ns/*", "/other/node", false},
    {"/**/node", "/node", true}, {"/**/node", "/a/b/node", true}, {"/**/node", "/a/b/other", false},
    {"/*/node", "/a/node", true}, {"/*/node", "/node", false}, {"/*/node", "/a/b/node", false},
    {"/ns/**", "/ns/a/node", true}, {"/ns/**", "/other/node", false},
    {"no.de", "/noXde", false},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(rclcpp::detail::node_selector_matches(c.selector, c.fqn), c.matches)
      << c.selector << " vs " << c.fqn;
  }
}

// Parameter files written to a scratch folder for one test.
class ParameterFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp replaces the six X with a unique suffix and creates the folder, so tests never share
    // files.
    char pattern[] = "/tmp/rclcpp_params_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override
  {
    // Files go first because rmdir removes only an empty folder.
    for (const auto & file : files_) {
      std::remove(file.c_str());
    }
    ::rmdir(dir_.c_str());
  }
  std::string Write(const std::string & name, const std::string & text)
  {
    std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of the statement, before the path is
    // returned.
    std::ofstream(path) << text;
    files_.push_back(path);
    return path;
  }
  std::map<std::string, ParameterValue> OverridesFor(const std::vector<std::string> & command_line,
    const std::string & fqn)
  {
    // Parses the whole command line, then resolves the overrides that apply to one fully qualified
    // node name.
    return rclcpp::detail::parameter_overrides_for(parse_arguments(command_line), fqn);
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(ParameterFiles, LayoutNamesNodesAndNestedParameters)
{
  // Nested maps under ros__parameters flatten to dotted names, and the nodes nested under arm form
  // /arm/gripper.
  std::string file = Write("layout.yaml",
      "controller_manager:\n"
      "  ros__parameters:\n"
      "    update_rate: 100\n"
      "    joint_trajectory_controller:\n"
      "      type: joint_trajectory_controller/JointTrajectoryController\n"
      "arm:\n"
      "  gripper:\n"
      "    ros__parameters:\n"
      "      limits:\n"
      "        max_effort: 40.0\n"
      "        fingers: {count: 2}\n"
      "      joints: [j1, j2]\n"
      "/**:\n"
      "  ros__parameters:\n"
      "    use_sim_time: false\n"
      "/*:\n"
      "  ros__parameters:\n"
      "    top_level_only: true\n");
  auto cm = OverridesFor({"prog", "--ros-args", "--params-file", file}, "/controller_manager");
  EXPECT_EQ(cm.at("update_rate"), ParameterValue(int64_t{100}));
  EXPECT_EQ(cm.at("joint_trajectory_controller.type"),
    ParameterValue(std::string("joint_trajectory_controller/JointTrajectoryController")));
  EXPECT_EQ(cm.at("use_sim_time"), ParameterValue(false));
  EXPECT_EQ(cm.at("top_level_only"), ParameterValue(true));
  // joints is set only under /arm/gripper.
  EXPECT_EQ(cm.count("joints"), 0u);
  auto gripper = OverridesFor({"prog", "--ros-args", "--params-file", file}, "/arm/gripper");
  EXPECT_EQ(gripper.at("limits.max_effort"), ParameterValue(40.0));
  // fingers: {count: 2} is a flow map, so it flattens the same way, to limits.fingers.count.
  EXPECT_EQ(gripper.at("limits.fingers.count"), ParameterValue(int64_t{2}));
  EXPECT_EQ(gripper.at("joints"), ParameterValue(std::vector<std::string>{"j1", "j2"}));
  EXPECT_EQ(gripper.at("use_sim_time"), ParameterValue(false));
  EXPECT_EQ(gripper.count("top_level_only"), 0u);
  EXPECT_EQ(gripper.count("update_rate"), 0u);
  // The section "controller_manager" is "/controller_manager": not a node of that name in a namespace.
  EXPECT_EQ(OverridesFor({"prog", "--ros-args", "--params-file", file}, "/ns/controller_manager").count(
      "update_rate"), 0u);
}

TEST_F(ParameterFiles, ScalarsAndArraysAreTypedAsRclTypesThem)
{
  std::string file = Write("types.yaml",
      "n:\n"
      "  ros__parameters:\n"
      "    yes_word: yes\n"
      "    on_word: On\n"
      "    n_word: n\n"
      "    hex: 0x1F\n"
      "    octal: 010\n"
      "    integer: -3\n"
      "    one_point_zero: 1.0\n"
      "    exponent: 1e3\n"
      "    infinity: .inf\n"
      "    quoted_number: \"42\"\n"
      "    quoted_bool: 'true'\n"
      "    text: hello world\n"
      "    bools: [true, off]\n"
      "    ints: [1, 0x10]\n"
      "    doubles: [1.5, 2.0]\n"
      "    strings: [a, '1']\n");
  auto p = OverridesFor({"prog", "--ros-args", "--params-file", file}, "/n");
  // yes, On and n are bools, 0x1F is 31 and 010 is 8, 1.0 stays a double, and quoted values stay
  // strings.
  const std::map<std::string, ParameterValue> expected = {
    {"yes_word", ParameterValue(true)}, {"on_word", ParameterValue(true)}, {"n_word", ParameterValue(false)},
    {"hex", ParameterValue(int64_t{31})}, {"octal", ParameterValue(int64_t{8})},
    {"integer", ParameterValue(int64_t{-3})}, {"one_point_zero", ParameterValue(1.0)},
    {"exponent", ParameterValue(1000.0)}, {"infinity", ParameterValue(std::numeric_limits<double>::infinity())},
    {"quoted_number", ParameterValue(std::string("42"))}, {"quoted_bool", ParameterValue(std::string("true"))},
    {"text", ParameterValue(std::string("hello world"))}, {"bools", ParameterValue(std::vector<bool>{true, false})}, {"ints", ParameterValue(std::vector<int64_t>{1, 16})},
    {"doubles", ParameterValue(std::vector<double>{1.5, 2.0})},
    {"strings", ParameterValue(std::vector<std::string>{"a", "1"})},
  };
  for (const auto & e : expected) {
    // count is checked before at(), so a missing name fails here instead of throwing
    // std::out_of_range.
    ASSERT_EQ(p.count(e.first), 1u) << e.first;
    EXPECT_EQ(p.at(e.first), e.second) << e.first;
  }
}

TEST_F(ParameterFiles, LaterFilesAndRulesWin)
{
  std::string first = Write("first.yaml",
      "/**:\n  ros__parameters:\n    a: 1\n    b: 1\n    c: 1\n"
      "node:\n  ros__parameters:\n    d: 1\n");
  std::string second = Write("second.yaml",
      "/**:\n  ros__parameters:\n    b: 2\n    c: 2\n"
      "node:\n  ros__parameters:\n    d: 2\n");
  // Later sources override earlier ones name by name: a exists only in first, b and d come from
  // second, and c from the final -p.
  auto p = OverridesFor({"prog", "--ros-args", "--params-file", first, "--params-file", second, "-p", "c:=3"},
      "/node");
  EXPECT_EQ(p.at("a"), ParameterValue(int64_t{1}));
  EXPECT_EQ(p.at("b"), ParameterValue(int64_t{2}));
  EXPECT_EQ(p.at("c"), ParameterValue(int64_t{3}));
  EXPECT_EQ(p.at("d"), ParameterValue(int64_t{2}));
  // A rule before the file is replaced by the file's value.
  auto q = OverridesFor({"prog", "--ros-args", "-p", "c:=3", "--params-file", second}, "/node");
  EXPECT_EQ(q.at("c"), ParameterValue(int64_t{2}));
}

TEST_F(ParameterFiles, EmptyArraysAreRefusedWhenANodeTakesThem)
{
  // Parsing accepts the file; the throw comes only when overrides are resolved for /picky, and
  // /other matches no section.
  std::string file = Write("empty.yaml", "picky:\n  ros__parameters:\n    list: []\n");
  auto args = parse_arguments({"prog", "--ros-args", "--params-file", file});
  EXPECT_THROW(rclcpp::detail::parameter_overrides_for(args, "/picky"),
    rclcpp::exceptions::InvalidParameterValueException);
  EXPECT_TRUE(rclcpp::detail::parameter_overrides_for(args, "/other").empty());
}

// An empty list sets nothing: after a value for the same node selector and name (a rule or a file of the same
// command line) that value stands; with no value before it, a node that takes it is refused with rclcpp's class
// and text.
TEST_F(ParameterFiles, AnEmptyListLeavesAnEarlierValueAndAloneIsRefused)
{
  const std::string value_file = Write("value.yaml", "/**:\n  ros__parameters:\n    x: [a]\n");
  const std::string empty_file = Write("empty.yaml", "/**:\n  ros__parameters:\n    x: []\n");
  const ParameterValue a(std::vector<std::string>{"a"});
  // A default ParameterValue is unset and marks the cases that must be refused.
  const ParameterValue refused;  // unset: the node is refused
  struct Case {std::vector<std::string> rules; ParameterValue expected;};
  const std::vector<Case> cases{
    {{"-p", "x:=[a]", "-p", "x:=[]"}, a},
    {{"-p", "x:=[a]", "--param", "/**:x:=[ ]"}, a},
    {{"-p", "x:=[]", "-p", "x:=[a]"}, a},
    {{"-p", "x:=[a]", "-p", "x:=[]", "-p", "x:=b"}, ParameterValue(std::string("b"))},
    {{"--params-file", value_file, "-p", "x:=[]"}, a},
    {{"-p", "x:=[a]", "--params-file", empty_file}, a},
    {{"-p", "x:=[]"}, refused},
    {{"--params-file", empty_file}, refused},
    {{"-p", "node:x:=[a]", "-p", "x:=[]"}, refused},  // another node selector: "/**" has no value for x
  };
  for (const auto & c : cases) {
    std::vector<std::string> command_line{"prog", "--ros-args"};
    command_line.insert(command_line.end(), c.rules.begin(), c.rules.end());
    const std::string shown = ::testing::PrintToString(c.rules);
    // Cases with a value are checked directly. Unset ones must throw
    // InvalidParameterValueException with this text, and any other outcome counts as a failure.
    if (c.expected.get_type() != ParameterType::PARAMETER_NOT_SET) {
      auto p = OverridesFor(command_line, "/node");
      ASSERT_EQ(p.count("x"), 1u) << shown;
      EXPECT_EQ(p.at("x"), c.expected) << shown;
      continue;
    }
    try {
      // The call must throw; reaching the next line records a failure.
      OverridesFor(command_line, "/node");
      ADD_FAILURE() << "not refused: " << shown;
    } catch (const rclcpp::exceptions::InvalidParameterValueException & e) {
      EXPECT_STREQ(e.what(), "No parameter value set") << shown;
    } catch (const std::exception & e) {
      ADD_FAILURE() << "refused with another class: " << e.what() << " " << shown;
    }
  }
}

TEST_F(ParameterFiles, MalformedFilesAreRefused)
{
  // Each body breaks one rule of the file layout or of YAML, and every one must be refused with
  // RCLInvalidROSArgsError already at parse time.
  const std::vector<std::string> bodies = {
    "- a\n- b\n",                                          // not a map of nodes
    "node:\n  ros__parameters:\n    a: [1, two]\n",        // mixed array
    "node:\n  ros__parameters:\n    a: [[1], [2]]\n",      // nested arrays
    "node:\n  ros__parameters:\n    a:\n",                 // no value
    "ros__parameters:\n  a: 1\n",                          // no node name
    "node:\n  ros__parameters: 5\n",                       // parameters not a map
    "node: 5\n",                                           // node without parameters map
    "node:\n  ros__parameters:\n    a: [1, 2\n",           // YAML syntax
    "node: &n\n  ros__parameters:\n    a: *n\n",             // a map holding itself (descended without end)
    "node: &n\n  inner: *n\n",                              // the same above ros__parameters
  };
  int i = 0;
  for (const auto & body : bodies) {
    // A numbered file per body keeps each case apart in the scratch folder.
    std::string file = Write("bad" + std::to_string(i++) + ".yaml", body);
    EXPECT_THROW(parse_arguments({"prog", "--ros-args", "--params-file", file}),
      rclcpp::exceptions::RCLInvalidROSArgsError) << body;
  }
}

}  // namespace
