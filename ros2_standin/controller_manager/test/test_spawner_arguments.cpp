/*
 * Checks the spawner's command-line parser and its search of YAML parameter files for one
 * controller's section. parse_spawner_arguments takes the arguments without the program name. It
 * returns either parsed arguments with any warnings, or a finished result with an exit code and a
 * message. find_controller_param_files returns the files whose sections name the controller, the
 * type they set and a list of errors. The ParamFiles fixture writes its files into the test
 * temporary directory and deletes them after each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "spawner_arguments.hpp"
#include "spawner_param_files.hpp"

using controller_manager::parse_spawner_arguments;
using controller_manager::find_controller_param_files;

TEST(SpawnerArguments, DefaultsAreTheProgramsOwn)
{
  auto r = parse_spawner_arguments({"ctrl"});
  ASSERT_FALSE(r.finished);
  EXPECT_EQ(r.arguments.controller_names, std::vector<std::string>{"ctrl"});
  EXPECT_EQ(r.arguments.controller_manager, "controller_manager");
  EXPECT_TRUE(r.arguments.param_files.empty());
  EXPECT_FALSE(r.arguments.load_only || r.arguments.inactive || r.arguments.unload_on_kill ||
    r.arguments.activate_as_group);
  EXPECT_DOUBLE_EQ(r.arguments.controller_manager_timeout, 0.0);
  EXPECT_DOUBLE_EQ(r.arguments.switch_timeout, 5.0);
  EXPECT_DOUBLE_EQ(r.arguments.service_call_timeout, 10.0);
}

TEST(SpawnerArguments, EveryOptionInItsForms)
{
  // Positional names may sit between options, so "b" after the param files still counts as a
  // controller. A value may be the next word, glued to a short flag ("-ptwo.yaml") or after "=" on
  // a long option, and repeated param-file options collect in order.
  auto r = parse_spawner_arguments({"a", "-c", "/robot/cm", "--param-file", "one.yaml", "-ptwo.yaml", "b",
      "--load-only", "--inactive", "-t", "pkg/Type", "-u", "--controller-manager-timeout=2.5",
      "--switch-timeout", "0.5", "--service-call-timeout", "3", "--activate-as-group", "-n", "/ns"});
  ASSERT_FALSE(r.finished) << r.message;
  const auto & a = r.arguments;
  EXPECT_EQ(a.controller_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.controller_manager, "/robot/cm");
  EXPECT_EQ(a.param_files, (std::vector<std::string>{"one.yaml", "two.yaml"}));
  EXPECT_EQ(a.controller_type, "pkg/Type");
  EXPECT_EQ(a.namespace_, "/ns");
  EXPECT_TRUE(a.load_only && a.inactive && a.unload_on_kill && a.activate_as_group);
  EXPECT_DOUBLE_EQ(a.controller_manager_timeout, 2.5);
  EXPECT_DOUBLE_EQ(a.switch_timeout, 0.5);
  EXPECT_DOUBLE_EQ(a.service_call_timeout, 3.0);
  EXPECT_EQ(r.warnings.size(), 1u);  // --namespace is deprecated
}

TEST(SpawnerArguments, StoppedIsTheDeprecatedInactive)
{
  // The deprecated spelling still sets inactive, but adds exactly one warning, as --namespace does
  // in the test above.
  auto r = parse_spawner_arguments({"ctrl", "--stopped"});
  ASSERT_FALSE(r.finished);
  EXPECT_TRUE(r.arguments.inactive);
  EXPECT_EQ(r.warnings.size(), 1u);
}

TEST(SpawnerArguments, RefusedCommandLinesEndWithUsageAndCode2)
{
  // Each command line here must end parsing with exit code 2 and the usage text. They cover a
  // missing controller name, a value that does not read as a number, an option without its value,
  // unknown long and short options, and a value given to a flag that takes none.
  const std::vector<std::vector<std::string>> cases = {
    {},                                    // no controller
    {"--load-only"},                       // still no controller
    {"ctrl", "--switch-timeout", "soon"},  // not a number
    {"ctrl", "--switch-timeout"},          // no value
    {"ctrl", "-c"},
    {"ctrl", "--no-such-option"},
    {"ctrl", "-x"},
    {"ctrl", "--inactive=yes"},
  };
  for (const auto & args : cases) {
    auto r = parse_spawner_arguments(args);
    std::string line;
    // Joins the arguments with spaces so a failing expectation prints which command line it was.
    for (const auto & a : args) {line += a + " ";}
    EXPECT_TRUE(r.finished) << line;
    EXPECT_EQ(r.exit_code, 2) << line;
    EXPECT_NE(r.message.find("usage: spawner"), std::string::npos) << line;
  }
  // Help also finishes parsing, but with exit code 0, so a caller has to check exit_code and not
  // only finished.
  auto help = parse_spawner_arguments({"-h"});
  EXPECT_TRUE(help.finished);
  EXPECT_EQ(help.exit_code, 0);
}

class ParamFiles : public ::testing::Test
{
protected:
  std::string write(const std::string & name, const std::string & text)
  {
    // The prefix keeps these files apart from others in the shared temporary directory, and each
    // path is recorded so TearDown can delete it.
    std::string path = ::testing::TempDir() + "cm_spawner_" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path) << text;
    files_.push_back(path);
    return path;
  }
  void TearDown() override
  {
    for (const auto & f : files_) {std::remove(f.c_str());}
  }
  std::vector<std::string> files_;
};

TEST_F(ParamFiles, SectionsThatNameTheController)
{
  auto plain = write("plain.yaml", "ctrl:\n  ros__parameters:\n    type: pkg/Plain\n");
  auto absolute = write("absolute.yaml", "/ctrl:\n  ros__parameters:\n    gain: 1\n");
  auto wildcard_name = write("wildcard_name.yaml", "/**/ctrl:\n  ros__parameters:\n    type: pkg/Wild\n");
  auto wildcard = write("wildcard.yaml", "/**:\n  ctrl:\n    ros__parameters:\n      gain: 2\n");
  auto other = write("other.yaml", "other:\n  ros__parameters:\n    type: pkg/Other\n");
  auto ns = write("ns.yaml", "/robot/ctrl:\n  ros__parameters:\n    type: pkg/Ns\n");

  struct Case
  {
    std::string ns;
    std::vector<std::string> given;
    std::vector<std::string> files;
    std::string type;
    // Compared with found.errors.size(), so only the number of errors is checked, not their text.
    size_t errors;
  };
  const std::vector<Case> cases = {
    {"/", {plain, absolute, wildcard_name, wildcard, other}, {plain, absolute, wildcard_name, wildcard}, "pkg/Wild",
      0},
    {"/", {other}, {}, "", 0},
    {"/", {plain, plain}, {plain}, "pkg/Plain", 0},
    {"/robot", {ns, plain}, {ns}, "pkg/Ns", 1},  // a bare name does not reach a namespaced controller
    {"/robot", {wildcard_name}, {wildcard_name}, "pkg/Wild", 0},
  };
  for (const auto & c : cases) {
    auto found = find_controller_param_files("ctrl", c.ns, c.given);
    EXPECT_EQ(found.files, c.files) << c.ns;
    EXPECT_EQ(found.type, c.type) << c.ns;
    EXPECT_EQ(found.errors.size(), c.errors) << c.ns;
  }
}

TEST_F(ParamFiles, UnreadableFileThrows)
{
  // Malformed YAML and a missing file both throw std::runtime_error instead of being counted in
  // errors.
  auto bad = write("bad.yaml", "ctrl: [unclosed\n");
  EXPECT_THROW(find_controller_param_files("ctrl", "/", {bad}), std::runtime_error);
  EXPECT_THROW(find_controller_param_files("ctrl", "/", {"/nonexistent/cm.yaml"}), std::runtime_error);
}
