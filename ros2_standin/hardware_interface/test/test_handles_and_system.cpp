// Handles and loans, and the System wrapper's lifecycle and read/write gating.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hardware_interface/handle.hpp"
#include "hardware_interface/loaned_command_interface.hpp"
#include "hardware_interface/loaned_state_interface.hpp"
#include "hardware_interface/system.hpp"
#include "hardware_interface/types/hardware_interface_type_values.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "scripted_system.hpp"

namespace
{

using hardware_interface::CallbackReturn;
using hardware_interface::return_type;
using lifecycle_msgs::msg::State;
using test_systems::Script;
using test_systems::ScriptedSystem;

// A CommandInterface built on a raw double reads and writes that double directly, so
// set_value(2.0) shows up in `value`. The full name is the prefix, a slash and the interface name,
// e.g. "joint1" and "position" give "joint1/position". The StateInterface built on the same
// address, and its copy, then read the 2.0 written through the command handle.
TEST(Handles, NameValueAndLoans)
{
  double value = 1.5;
  hardware_interface::CommandInterface command("joint1", hardware_interface::HW_IF_POSITION, &value);
  EXPECT_EQ(command.get_name(), "joint1/position");
  EXPECT_EQ(command.get_prefix_name(), "joint1");
  EXPECT_EQ(command.get_interface_name(), "position");
  command.set_value(2.0);
  EXPECT_EQ(value, 2.0);

  hardware_interface::StateInterface state("joint1", hardware_interface::HW_IF_VELOCITY, &value);
  hardware_interface::StateInterface copy = state;
  EXPECT_EQ(copy.get_value(), 2.0);

  // Built without a value pointer, the handle converts to false, and reading it throws
  // std::runtime_error.
  hardware_interface::StateInterface unbound("joint1", "effort");
  EXPECT_FALSE(static_cast<bool>(unbound));
  EXPECT_THROW(unbound.get_value(), std::runtime_error);

  // Counts calls of the loan's release callback. It must run exactly once, when the last live
  // owner of the loan is destroyed.
  int released = 0;
  {
    std::vector<hardware_interface::LoanedCommandInterface> loans;
    loans.emplace_back(command, [&released]() {++released;});
    // The move leaves the vector element without a callback to run, so clearing the vector does
    // not count as a release.
    auto moved = std::move(loans.back());
    loans.clear();  // the moved-from loan releases nothing
    EXPECT_EQ(released, 0);
    moved.set_value(3.0);
    EXPECT_EQ(moved.get_value(), 3.0);
    EXPECT_EQ(moved.get_name(), "joint1/position");
  }
  // The single release comes from `moved` going out of scope at the closing brace.
  EXPECT_EQ(released, 1);
}

// A system brought to a primary state with successful callbacks.
struct SystemUnderTest
{
  // Walks the system forward from unknown. For unconfigured it only initializes. For inactive it
  // also configures, and for active it configures and activates. For finalized it initializes and
  // then shuts down. Unknown skips everything.
  explicit SystemUnderTest(uint8_t state)
  : script(std::make_shared<Script>()),
    system(std::make_unique<ScriptedSystem>(script))
  {
    if (state != State::PRIMARY_STATE_UNKNOWN) {
      system.initialize(test_systems::one_joint_info("sys", "j1"));
    }
    if (state == State::PRIMARY_STATE_INACTIVE || state == State::PRIMARY_STATE_ACTIVE) {
      system.configure();
    }
    if (state == State::PRIMARY_STATE_ACTIVE) {
      system.activate();
    }
    if (state == State::PRIMARY_STATE_FINALIZED) {
      system.shutdown();
    }
    // Forgets the callbacks recorded while reaching the start state, so each test checks only the
    // callbacks it causes itself.
    script->called.clear();
  }

  // Shared with the ScriptedSystem that the System owns, so the test can still change responses
  // and read counters after giving the plug-in away.
  std::shared_ptr<Script> script;
  hardware_interface::System system;
};

struct GatingCase
{
  const char * name;
  uint8_t state;
  // Whether read and write should reach the plug-in, counted through the script's reads and
  // writes.
  bool plugin_called;
  return_type result;
};

class ReadWriteGating : public ::testing::TestWithParam<GatingCase> {};

// Unknown refuses with ERROR. Unconfigured and finalized return OK without calling the plug-in.
// Inactive and active call it once per read or write. In every case the lifecycle state stays
// where it was built.
TEST_P(ReadWriteGating, CallsThePluginOnlyWhileInactiveOrActive)
{
  const auto & c = GetParam();
  SystemUnderTest sut(c.state);
  rclcpp::Time now(0, 0);
  rclcpp::Duration period(0, 10000000);
  EXPECT_EQ(sut.system.read(now, period), c.result);
  EXPECT_EQ(sut.system.write(now, period), c.result);
  EXPECT_EQ(sut.script->reads, c.plugin_called ? 1 : 0);
  EXPECT_EQ(sut.script->writes, c.plugin_called ? 1 : 0);
  EXPECT_EQ(sut.system.get_state().id(), c.state);
}

INSTANTIATE_TEST_SUITE_P(System, ReadWriteGating, ::testing::Values(
  GatingCase{"unknown", State::PRIMARY_STATE_UNKNOWN, false, return_type::ERROR},
  GatingCase{"unconfigured", State::PRIMARY_STATE_UNCONFIGURED, false, return_type::OK},
  GatingCase{"inactive", State::PRIMARY_STATE_INACTIVE, true, return_type::OK},
  GatingCase{"active", State::PRIMARY_STATE_ACTIVE, true, return_type::OK},
  GatingCase{"finalized", State::PRIMARY_STATE_FINALIZED, false, return_type::OK}),
  [](const ::testing::TestParamInfo<GatingCase> & info) {return std::string(info.param.name);});

TEST(System, AnErrorFromReadOrWriteTakesTheComponentOut)
{
  // Runs the same check twice, first with read failing and then with write failing. The failure
  // runs the plug-in's "error" callback, and its success drops the component to unconfigured.
  for (bool fail_write : {false, true}) {
    SystemUnderTest sut(State::PRIMARY_STATE_ACTIVE);
    (fail_write ? sut.script->write : sut.script->read) = return_type::ERROR;
    rclcpp::Time now(0, 0);
    rclcpp::Duration period(0, 0);
    EXPECT_EQ(fail_write ? sut.system.write(now, period) : sut.system.read(now, period), return_type::ERROR);
    EXPECT_EQ(sut.script->called, (std::vector<std::string>{"error"}));
    EXPECT_EQ(sut.system.get_state().id(), State::PRIMARY_STATE_UNCONFIGURED);
    // Not called again once out.
    EXPECT_EQ(sut.system.read(now, period), return_type::OK);
    EXPECT_EQ(sut.system.write(now, period), return_type::OK);
    // Only the single failing call reached the plug-in. The later calls were skipped while still
    // returning OK.
    EXPECT_EQ(sut.script->reads + sut.script->writes, 1);
  }
  // If the "error" callback itself fails, the component ends finalized instead of unconfigured.
  SystemUnderTest failing_error(State::PRIMARY_STATE_INACTIVE);
  failing_error.script->read = return_type::ERROR;
  failing_error.script->callbacks["error"] = CallbackReturn::FAILURE;
  failing_error.system.read(rclcpp::Time(0, 0), rclcpp::Duration(0, 0));
  EXPECT_EQ(failing_error.system.get_state().id(), State::PRIMARY_STATE_FINALIZED);
}

struct TransitionCase
{
  const char * name;
  uint8_t start;
  const char * callback;
  CallbackReturn result;
  uint8_t expected;
  bool error_called;
};

class SystemTransitions : public ::testing::TestWithParam<TransitionCase> {};

// Runs one named transition from the start state, with the scripted callback result. The test then
// checks the state reached and the callbacks recorded, with "error" appended when the table
// expects error handling.
TEST_P(SystemTransitions, FollowTheComponentTable)
{
  const auto & c = GetParam();
  SystemUnderTest sut(c.start);
  sut.script->callbacks[c.callback] = c.result;
  const std::string callback = c.callback;
  auto & system = sut.system;
  // Picks the transition by name. Any name not matched falls through to shutdown.
  const auto & state = callback == "configure" ? system.configure() :
    callback == "cleanup" ? system.cleanup() :
    callback == "activate" ? system.activate() :
    callback == "deactivate" ? system.deactivate() : system.shutdown();
  EXPECT_EQ(state.id(), c.expected);
  std::vector<std::string> expected_calls{c.callback};
  if (c.error_called) {
    expected_calls.push_back("error");
  }
  EXPECT_EQ(sut.script->called, expected_calls);
}

constexpr auto OK = CallbackReturn::SUCCESS;
constexpr auto FAIL = CallbackReturn::FAILURE;
constexpr auto ERR = CallbackReturn::ERROR;

// SUCCESS moves on. FAILURE keeps configure, activate and deactivate where they started. ERROR
// runs "error" and, when that succeeds, lands in unconfigured. Cleanup and shutdown treat FAILURE
// like ERROR, e.g. shutdown from inactive with FAILURE runs "error" and ends unconfigured.
INSTANTIATE_TEST_SUITE_P(System, SystemTransitions, ::testing::Values(
  TransitionCase{"configure_ok", State::PRIMARY_STATE_UNCONFIGURED, "configure", OK, State::PRIMARY_STATE_INACTIVE,
    false},
  TransitionCase{"configure_fail", State::PRIMARY_STATE_UNCONFIGURED, "configure", FAIL,
    State::PRIMARY_STATE_UNCONFIGURED, false},
  TransitionCase{"configure_error", State::PRIMARY_STATE_UNCONFIGURED, "configure", ERR,
    State::PRIMARY_STATE_UNCONFIGURED, true},
  TransitionCase{"cleanup_fail_is_an_error", State::PRIMARY_STATE_INACTIVE, "cleanup", FAIL,
    State::PRIMARY_STATE_UNCONFIGURED, true},
  TransitionCase{"activate_fail", State::PRIMARY_STATE_INACTIVE, "activate", FAIL, State::PRIMARY_STATE_INACTIVE,
    false},
  TransitionCase{"activate_error", State::PRIMARY_STATE_INACTIVE, "activate", ERR, State::PRIMARY_STATE_UNCONFIGURED,
    true},
  TransitionCase{"deactivate_fail", State::PRIMARY_STATE_ACTIVE, "deactivate", FAIL, State::PRIMARY_STATE_ACTIVE,
    false},
  TransitionCase{"shutdown_active", State::PRIMARY_STATE_ACTIVE, "shutdown", OK, State::PRIMARY_STATE_FINALIZED,
    false},
  TransitionCase{"shutdown_fail_is_an_error", State::PRIMARY_STATE_INACTIVE, "shutdown", FAIL,
    State::PRIMARY_STATE_UNCONFIGURED, true}),
  [](const ::testing::TestParamInfo<TransitionCase> & info) {return std::string(info.param.name);});

// Transitions that are not valid from unconfigured return the current state and call no plug-in
// callback.
TEST(System, TransitionsFromTheWrongStateDoNothing)
{
  SystemUnderTest sut(State::PRIMARY_STATE_UNCONFIGURED);
  EXPECT_EQ(sut.system.activate().id(), State::PRIMARY_STATE_UNCONFIGURED);
  EXPECT_EQ(sut.system.cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  EXPECT_EQ(sut.system.deactivate().id(), State::PRIMARY_STATE_UNCONFIGURED);
  EXPECT_TRUE(sut.script->called.empty());

  auto script = std::make_shared<Script>();
  // An init that returns ERROR finalizes the component at once, and a later configure leaves it
  // finalized.
  script->callbacks["init"] = CallbackReturn::ERROR;
  hardware_interface::System failed(std::make_unique<ScriptedSystem>(script));
  EXPECT_EQ(failed.initialize(test_systems::one_joint_info("sys", "j1")).id(), State::PRIMARY_STATE_FINALIZED);
  EXPECT_EQ(failed.configure().id(), State::PRIMARY_STATE_FINALIZED);
}

}  // namespace
