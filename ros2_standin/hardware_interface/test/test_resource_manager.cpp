// The resource manager: loading by class name through pluginlib (the mock system), interface availability,
// claims, command-mode switches, component states and read/write status.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hardware_interface/resource_manager.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "pluginlib/exceptions.hpp"
#include "scripted_system.hpp"

namespace
{

using hardware_interface::ResourceManager;
using hardware_interface::return_type;
using lifecycle_msgs::msg::State;
using test_systems::Script;
using test_systems::ScriptedSystem;

// The joint has two command and two state interfaces. The gpio has one command and two state
// interfaces. The position state starts at 0.5 through initial_value. Keys are the joint or gpio
// name, a slash and the interface name.
const char kMockDescription[] = R"(<robot name="r">
  <ros2_control name="MockArm" type="system">
    <hardware><plugin>mock_components/GenericSystem</plugin></hardware>
    <joint name="j1">
      <command_interface name="position"/>
      <command_interface name="velocity"/>
      <state_interface name="position"><param name="initial_value">0.5</param></state_interface>
      <state_interface name="velocity"/>
    </joint>
    <gpio name="io">
      <command_interface name="out0"/>
      <state_interface name="out0"/>
      <state_interface name="in0"/>
    </gpio>
  </ros2_control>
</robot>)";

// Only the label matters to set_component_state. The tests read the id back from the same object
// afterwards, so the reached state is written into it.
rclcpp_lifecycle::State by_label(const char * label) {return rclcpp_lifecycle::State(0, label);}

// Returns the message of a std::runtime_error thrown by the action, or an empty string if nothing
// was thrown. Other exception types propagate.
std::string error_of(const std::function<void()> & action)
{
  try {
    action();
  } catch (const std::runtime_error & e) {
    return e.what();
  }
  return "";
}

// The <plugin> class name is instantiated through pluginlib. Interface keys come back in sorted
// order, so "io/in0" precedes "j1/position".
TEST(ResourceManager, LoadsTheMockByClassNameAndMakesItsInterfacesAvailableFromConfigure)
{
  ResourceManager rm;
  rm.load_urdf(kMockDescription);
  EXPECT_TRUE(rm.is_urdf_already_loaded());
  EXPECT_EQ(rm.system_components_size(), 1u);
  EXPECT_EQ(rm.state_interface_keys(),
    (std::vector<std::string>{"io/in0", "io/out0", "j1/position", "j1/velocity"}));
  EXPECT_EQ(rm.command_interface_keys(), (std::vector<std::string>{"io/out0", "j1/position", "j1/velocity"}));
  auto status = rm.get_components_status();
  EXPECT_EQ(status.at("MockArm").plugin_name, "mock_components/GenericSystem");
  EXPECT_EQ(status.at("MockArm").state.id(), State::PRIMARY_STATE_UNCONFIGURED);

  // Exported, but not claimable before configure.
  EXPECT_TRUE(rm.available_state_interfaces().empty());
  // The keys are listed, but until configure they are not available, so both kinds of claim throw.
  EXPECT_EQ(error_of([&]() {rm.claim_state_interface("j1/position");}),
    "State interface with key 'j1/position' does not exist");
  EXPECT_EQ(error_of([&]() {rm.claim_command_interface("j1/position");}),
    "Command interface with 'j1/position' does not exist");

  auto inactive = by_label("inactive");
  EXPECT_EQ(rm.set_component_state("MockArm", inactive), return_type::OK);
  EXPECT_EQ(inactive.id(), State::PRIMARY_STATE_INACTIVE);
  EXPECT_TRUE(rm.command_interface_is_available("j1/position"));
  auto position_state = rm.claim_state_interface("j1/position");
  // State interfaces may be claimed any number of times, while a command interface may be held by
  // only one loan at a time.
  auto shared_state = rm.claim_state_interface("j1/position");  // state interfaces are shared
  EXPECT_EQ(position_state.get_value(), 0.5);

  {
    auto command = rm.claim_command_interface("j1/position");
    EXPECT_TRUE(rm.command_interface_is_claimed("j1/position"));
    EXPECT_EQ(error_of([&]() {rm.claim_command_interface("j1/position");}),
      "Command interface with 'j1/position' is already claimed");
    command.set_value(1.25);
    auto gpio_command = rm.claim_command_interface("io/out0");
    gpio_command.set_value(1.0);
    // The mock mirrors commands to states on read, also while only inactive.
    EXPECT_TRUE(rm.read(rclcpp::Time(0, 0), rclcpp::Duration(0, 0)).ok);
    EXPECT_EQ(shared_state.get_value(), 1.25);
    EXPECT_EQ(rm.claim_state_interface("io/out0").get_value(), 1.0);
    EXPECT_EQ(rm.claim_state_interface("j1/velocity").get_value(), 0.0);  // no command: untouched
  }
  // Destroying the LoanedCommandInterface runs its release, which frees the claim.
  EXPECT_FALSE(rm.command_interface_is_claimed("j1/position"));  // the loan went away
  // This claim is still held when cleanup runs below, and cleanup succeeds anyway.
  auto again = rm.claim_command_interface("j1/position");

  // Cleanup takes the interfaces away again.
  auto unconfigured = by_label("unconfigured");
  // Moving back to unconfigured runs cleanup, after which neither kind of interface is available.
  EXPECT_EQ(rm.set_component_state("MockArm", unconfigured), return_type::OK);
  EXPECT_FALSE(rm.command_interface_is_available("j1/position"));
  EXPECT_FALSE(rm.state_interface_is_available("j1/position"));
}

TEST(ResourceManager, RefusesDescriptionsItCannotSatisfy)
{
  ResourceManager unknown_plugin;
  std::string description = kMockDescription;
  // 29 is the length of "mock_components/GenericSystem" (15 + 1 + 13 characters). The unknown
  // class makes pluginlib throw its own exception type.
  description.replace(description.find("mock_components/GenericSystem"), 29, "mock_components/NoSuchSystem");
  EXPECT_THROW(unknown_plugin.load_urdf(description), pluginlib::PluginlibException);

  ResourceManager duplicated;
  std::string twice = kMockDescription;
  // Inserts a copy of the whole ros2_control block just before </robot>, giving two components
  // both named MockArm.
  auto block_start = twice.find("<ros2_control");
  auto block_end = twice.find("</robot>");
  twice.insert(block_end, twice.substr(block_start, block_end - block_start));
  EXPECT_EQ(error_of([&]() {duplicated.load_urdf(twice);}),
    "Hardware name MockArm is duplicated. Please provide a unique 'name' in the URDF.");

  // The description lists an interface the plug-in does not export.
  ResourceManager missing;
  // import_component adds an already built plug-in with its hardware info, bypassing pluginlib.
  // Interfaces that the later description lists are checked against everything already exported.
  // j9/position is covered by the imported component, so only j9/velocity and j9/effort are
  // reported, each wrapped in "' " and " '" and followed by a tab.
  missing.import_component(std::make_unique<ScriptedSystem>(std::make_shared<Script>()),
    test_systems::one_joint_info("Scripted", "j9"));
  std::string other = R"(<robot name="r"><ros2_control name="Other" type="unknown_kind">
    <hardware><plugin>x/Y</plugin></hardware>
    <joint name="j9"><command_interface name="position"/><command_interface name="effort"/>
    <state_interface name="velocity"/></joint></ros2_control></robot>)";
  EXPECT_EQ(error_of([&]() {missing.load_urdf(other);}),
    "Wrong state or command interface configuration.\nmissing state interfaces:\n' j9/velocity '\t"
    "\nmissing command interfaces:\n' j9/effort '\t");

  // A component whose on_init fails is kept (finalized) but exports nothing, so its interfaces are missing.
  auto failing_script = std::make_shared<Script>();
  failing_script->callbacks["init"] = hardware_interface::CallbackReturn::ERROR;
  ResourceManager failed_init;
  failed_init.import_component(std::make_unique<ScriptedSystem>(failing_script),
    test_systems::one_joint_info("Failing", "j5"));
  // Finalized on init, so nothing exported, which is why j5/position does not exist and the
  // listing is refused with std::runtime_error.
  EXPECT_EQ(failed_init.get_components_status().at("Failing").state.id(), State::PRIMARY_STATE_FINALIZED);
  EXPECT_FALSE(failed_init.state_interface_exists("j5/position"));
  std::string listing = R"(<robot name="r"><ros2_control name="Listing" type="unknown_kind">
    <hardware><plugin>x/Y</plugin></hardware>
    <joint name="j5"><state_interface name="position"/></joint></ros2_control></robot>)";
  EXPECT_THROW(failed_init.load_urdf(listing), std::runtime_error);
}

// Two scripted systems, both inactive, with their position interfaces.
class TwoSystems : public ::testing::Test
{
protected:
  // Each system is configured to inactive. ASSERT stops SetUp at the first refusal, so tests never
  // run on a half-built fixture.
  void SetUp() override
  {
    rm_.import_component(std::make_unique<ScriptedSystem>(first_), test_systems::one_joint_info("First", "a"));
    rm_.import_component(std::make_unique<ScriptedSystem>(second_), test_systems::one_joint_info("Second", "b"));
    for (const char * name : {"First", "Second"}) {
      auto inactive = by_label("inactive");
      ASSERT_EQ(rm_.set_component_state(name, inactive), return_type::OK);
    }
  }

  // Kept by the fixture so tests can script responses and read the call counters of each plug-in.
  std::shared_ptr<Script> first_ = std::make_shared<Script>();
  std::shared_ptr<Script> second_ = std::make_shared<Script>();
  ResourceManager rm_;
};

// Each running system receives the same complete start and stop lists, not only the keys it owns.
TEST_F(TwoSystems, PrepareAndPerformGoToEveryRunningSystemWithTheFullLists)
{
  const std::vector<std::string> start{"a/position"};
  const std::vector<std::string> stop{"b/position"};
  EXPECT_TRUE(rm_.prepare_command_mode_switch(start, stop));
  EXPECT_TRUE(rm_.perform_command_mode_switch(start, stop));
  for (const auto & script : {first_, second_}) {
    EXPECT_EQ(script->prepares, 1);
    EXPECT_EQ(script->performs, 1);
    EXPECT_EQ(script->last_start, start);
    EXPECT_EQ(script->last_stop, stop);
  }

  // Nothing to switch: nobody is asked.
  EXPECT_TRUE(rm_.prepare_command_mode_switch({}, {}));
  EXPECT_TRUE(rm_.perform_command_mode_switch({}, {}));
  EXPECT_EQ(first_->prepares + first_->performs, 2);

  // An unconfigured system is not asked; an unavailable interface refuses the switch before anyone is asked.
  auto unconfigured = by_label("unconfigured");
  rm_.set_component_state("Second", unconfigured);
  // Second is unconfigured now, so only First is asked, bringing it to 2 prepares. Adding
  // b/position, no longer available, makes the next call fail before anyone is asked, so First
  // stays at 2.
  EXPECT_TRUE(rm_.prepare_command_mode_switch(start, {}));
  EXPECT_EQ(second_->prepares, 1);
  EXPECT_FALSE(rm_.prepare_command_mode_switch(start, stop));
  EXPECT_EQ(first_->prepares, 2);
}

// Every running system is asked to prepare even when one refuses. Then nothing is performed, and
// claims, availability and states stay as they were.
TEST_F(TwoSystems, ARefusedPrepareLeavesEverythingAsItWas)
{
  auto claim = rm_.claim_command_interface("a/position");
  second_->prepare = return_type::ERROR;
  const auto available_before = rm_.available_command_interfaces();

  EXPECT_FALSE(rm_.prepare_command_mode_switch({"b/position"}, {"a/position"}));

  EXPECT_EQ(first_->prepares, 1);  // every system was still asked
  EXPECT_EQ(second_->prepares, 1);
  EXPECT_EQ(first_->performs + second_->performs, 0);
  EXPECT_TRUE(rm_.command_interface_is_claimed("a/position"));
  EXPECT_FALSE(rm_.command_interface_is_claimed("b/position"));
  EXPECT_EQ(rm_.available_command_interfaces(), available_before);
  auto status = rm_.get_components_status();
  EXPECT_EQ(status.at("First").state.id(), State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(status.at("Second").state.id(), State::PRIMARY_STATE_INACTIVE);
}

// The failing component is listed by name. Its "error" callback succeeds, which takes it to
// unconfigured and makes its interfaces unavailable, while the other system keeps its own.
TEST_F(TwoSystems, AFailingReadOrWriteIsReportedAndMakesItsInterfacesUnavailable)
{
  second_->read = return_type::ERROR;
  auto status = rm_.read(rclcpp::Time(0, 0), rclcpp::Duration(0, 0));
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.failed_hardware_names, (std::vector<std::string>{"Second"}));
  EXPECT_FALSE(rm_.command_interface_is_available("b/position"));
  EXPECT_TRUE(rm_.command_interface_is_available("a/position"));
  EXPECT_EQ(rm_.get_components_status().at("Second").state.id(), State::PRIMARY_STATE_UNCONFIGURED);

  // Out of the cycle from now on; the other system goes on.
  EXPECT_TRUE(rm_.read(rclcpp::Time(0, 0), rclcpp::Duration(0, 0)).ok);
  EXPECT_TRUE(rm_.write(rclcpp::Time(0, 0), rclcpp::Duration(0, 0)).ok);
  // Second was read once, by the failing read, and never written. First took part in both reads
  // and the write.
  EXPECT_EQ(second_->reads, 1);
  EXPECT_EQ(second_->writes, 0);
  EXPECT_EQ(first_->reads, 2);
  EXPECT_EQ(first_->writes, 1);

  // A failing write is reported the same way, by component name.
  first_->write = return_type::ERROR;
  status = rm_.write(rclcpp::Time(0, 0), rclcpp::Duration(0, 0));
  EXPECT_EQ(status.failed_hardware_names, (std::vector<std::string>{"First"}));
}

struct ChainCase
{
  const char * name;
  const char * from;
  const char * to;
  // The callbacks expected in order while moving from `from` to `to`.
  std::vector<std::string> calls;
};

class StateChains : public ::testing::TestWithParam<ChainCase> {};

// set_component_state runs every transition between the two states, e.g. active to unconfigured
// runs deactivate and then cleanup. Asking for the current state runs nothing.
TEST_P(StateChains, RunEveryTransitionOnTheWay)
{
  const auto & c = GetParam();
  auto script = std::make_shared<Script>();
  ResourceManager rm;
  rm.import_component(std::make_unique<ScriptedSystem>(script), test_systems::one_joint_info("S", "a"));
  auto from = by_label(c.from);
  // The start state is itself reached through set_component_state from the unconfigured state left
  // by import, so the record is cleared before the chain under test.
  ASSERT_EQ(rm.set_component_state("S", from), return_type::OK);
  script->called.clear();

  auto to = by_label(c.to);
  EXPECT_EQ(rm.set_component_state("S", to), return_type::OK);
  EXPECT_EQ(script->called, c.calls);
  EXPECT_EQ(rm.get_components_status().at("S").state.label(), c.to);
}

INSTANTIATE_TEST_SUITE_P(ResourceManager, StateChains, ::testing::Values(
  ChainCase{"unconfigured_to_active", "unconfigured", "active", {"configure", "activate"}},
  ChainCase{"active_to_unconfigured", "active", "unconfigured", {"deactivate", "cleanup"}},
  ChainCase{"active_to_finalized", "active", "finalized", {"deactivate", "shutdown"}},
  ChainCase{"inactive_to_finalized", "inactive", "finalized", {"shutdown"}},
  ChainCase{"active_to_active", "active", "active", {}}),
  [](const ::testing::TestParamInfo<ChainCase> & info) {return std::string(info.param.name);});

// An unknown component name is refused. A refused activation still leaves the configure done, so
// the component stays inactive with its interfaces available. Finalized is terminal, and moving
// back to inactive is refused.
TEST(ResourceManager, ComponentStateErrors)
{
  auto script = std::make_shared<Script>();
  script->callbacks["activate"] = hardware_interface::CallbackReturn::FAILURE;
  ResourceManager rm;
  rm.import_component(std::make_unique<ScriptedSystem>(script), test_systems::one_joint_info("S", "a"));
  auto active = by_label("active");
  EXPECT_EQ(rm.set_component_state("nobody", active), return_type::ERROR);
  EXPECT_EQ(rm.set_component_state("S", active), return_type::ERROR);  // configured, activation refused
  EXPECT_EQ(rm.get_components_status().at("S").state.id(), State::PRIMARY_STATE_INACTIVE);
  EXPECT_TRUE(rm.command_interface_is_available("a/position"));
  auto finalized = by_label("finalized");
  EXPECT_EQ(rm.set_component_state("S", finalized), return_type::OK);
  auto back = by_label("inactive");
  EXPECT_EQ(rm.set_component_state("S", back), return_type::ERROR);
}

}  // namespace
