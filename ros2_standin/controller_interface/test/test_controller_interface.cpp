// The controller base: init and its failures, update_rate read at the first configure, auto_declare, callbacks
// that replace the lifecycle node's own, and the loans it holds.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "controller_interface/controller_interface.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "lifecycle_msgs/srv/get_state.hpp"
#include "std_msgs/msg/int32.hpp"

namespace
{

using namespace std::chrono_literals;
using controller_interface::CallbackReturn;
using controller_interface::InterfaceConfiguration;
using controller_interface::interface_configuration_type;
using controller_interface::return_type;
using lifecycle_msgs::msg::State;

// Gives the tests of this binary one rclcpp context, made before the first test and shut down
// after the last. Both init and the destructor's shutdown check need it.
class RclcppEnvironment : public ::testing::Environment
{
public:
  void SetUp() override {rclcpp::init(0, nullptr);}
  void TearDown() override {rclcpp::shutdown();}
};
// Registered during static initialization; gtest takes ownership of the environment.
const auto * const kEnvironment = ::testing::AddGlobalTestEnvironment(new RclcppEnvironment);

// Records each callback with the id of the state it left, so tests can check which transitions
// reached the controller and from where.
class TestController : public controller_interface::ControllerInterface
{
public:
  // What on_init returns; tests set FAILURE or ERROR here to drive init's failure branch.
  CallbackReturn init_result = CallbackReturn::SUCCESS;
  std::vector<std::pair<std::string, uint8_t>> calls;
  // Created in on_configure on the controller's node, so a test can check whether activation
  // activated it.
  rclcpp_lifecycle::LifecyclePublisher<std_msgs::msg::Int32>::SharedPtr publisher;

  InterfaceConfiguration command_interface_configuration() const override
  {
    return {interface_configuration_type::INDIVIDUAL, {"j1/position"}};
  }
  InterfaceConfiguration state_interface_configuration() const override
  {
    return {interface_configuration_type::ALL};
  }

  CallbackReturn on_init() override
  {
    // on_init receives no state, so 0 is recorded as its id.
    calls.emplace_back("init", 0);
    // Declared inside on_init, so "joint" exists as soon as init returns; an override of it is
    // kept.
    auto_declare<std::string>("joint", "j1");
    return init_result;
  }

  CallbackReturn on_configure(const rclcpp_lifecycle::State & previous) override
  {
    calls.emplace_back("configure", previous.id());
    // "~/out" lies under the node's own name.
    publisher = get_node()->create_publisher<std_msgs::msg::Int32>("~/out", rclcpp::QoS(1));
    return CallbackReturn::SUCCESS;
  }

  CallbackReturn on_activate(const rclcpp_lifecycle::State & previous) override
  {
    calls.emplace_back("activate", previous.id());
    return CallbackReturn::SUCCESS;
  }

  return_type update(const rclcpp::Time &, const rclcpp::Duration &) override {return return_type::OK;}

  // Exposes the sizes of the protected loan vectors to the tests.
  size_t command_loans() const {return command_interfaces_.size();}
  size_t state_loans() const {return state_interfaces_.size();}
};

// Matches init's default options and adds overrides, so overridden parameters are declared when
// the node is made.
rclcpp::NodeOptions controller_options(std::vector<rclcpp::Parameter> overrides)
{
  return rclcpp::NodeOptions()
         .allow_undeclared_parameters(true)
         .automatically_declare_parameters_from_overrides(true)
         .parameter_overrides(std::move(overrides));
}

// Before init there is no node, yet the chaining answers need none.
TEST(ControllerInterface, NodeIsMissingBeforeInit)
{
  TestController controller;
  try {
    controller.get_node();
    FAIL();
  } catch (const std::runtime_error & e) {
    EXPECT_STREQ(e.what(), "Lifecycle node hasn't been initialized yet!");
  }
  EXPECT_THROW(controller.get_state(), std::runtime_error);
  EXPECT_FALSE(controller.is_chainable());
  EXPECT_FALSE(controller.set_chained_mode(true));
  EXPECT_FALSE(controller.is_in_chained_mode());
  EXPECT_TRUE(controller.export_reference_interfaces().empty());
}

TEST(ControllerInterface, InitMakesTheNodeWithoutLifecycleServices)
{
  TestController controller;
  // The name and namespace join into "/arm/forward".
  ASSERT_EQ(controller.init("forward", "/arm"), return_type::OK);
  auto node = controller.get_node();
  EXPECT_STREQ(node->get_fully_qualified_name(), "/arm/forward");
  EXPECT_EQ(controller.get_state().id(), State::PRIMARY_STATE_UNCONFIGURED);
  EXPECT_EQ(node->get_parameter("update_rate").as_int(), 0);
  EXPECT_EQ(node->get_parameter("joint").as_string(), "j1");

  // A plain node looks for the lifecycle get_state service, which must not appear within 300 ms.
  auto client_node = std::make_shared<rclcpp::Node>("probe");
  auto client = client_node->create_client<lifecycle_msgs::srv::GetState>("/arm/forward/get_state");
  EXPECT_FALSE(client->wait_for_service(300ms));
}

TEST(ControllerInterface, FailingInitsEndInError)
{
  // Both non-success results take the same branch and leave the node finalized.
  for (auto result : {CallbackReturn::FAILURE, CallbackReturn::ERROR}) {
    TestController controller;
    controller.init_result = result;
    EXPECT_EQ(controller.init("failing"), return_type::ERROR);
    EXPECT_EQ(controller.get_state().id(), State::PRIMARY_STATE_FINALIZED);
  }
  // update_rate of the wrong type is refused before on_init runs.
  TestController wrong_type;
  // A string override fixes update_rate as a string before init declares it as int, so the
  // declaration throws.
  EXPECT_EQ(wrong_type.init("wrong_type", "", controller_options({rclcpp::Parameter("update_rate", "fast")})),
    return_type::ERROR);
  // on_init never ran, so nothing was recorded.
  EXPECT_TRUE(wrong_type.calls.empty());
}

TEST(ControllerInterface, UpdateRateIsReadAtTheFirstConfigureOnly)
{
  TestController controller;
  ASSERT_EQ(controller.init("rated", "", controller_options({rclcpp::Parameter("update_rate", 50),
      rclcpp::Parameter("joint", "j7")})), return_type::OK);
  // The override of 50 sits on the node, but the member stays 0 until configure reads it.
  EXPECT_EQ(controller.get_update_rate(), 0u);
  EXPECT_EQ(controller.get_node()->get_parameter("joint").as_string(), "j7");  // auto_declare keeps the override

  EXPECT_EQ(controller.configure().id(), State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(controller.get_update_rate(), 50u);

  // set_parameter changes only the node. The member follows only on a configure from unconfigured.
  controller.get_node()->set_parameter(rclcpp::Parameter("update_rate", 20));
  EXPECT_EQ(controller.configure().id(), State::PRIMARY_STATE_INACTIVE);  // not from inactive
  EXPECT_EQ(controller.get_update_rate(), 50u);

  // cleanup returns the node to unconfigured, so the next configure reads 20.
  controller.get_node()->cleanup();
  controller.configure();
  EXPECT_EQ(controller.get_update_rate(), 20u);
  EXPECT_EQ(controller.calls.back(), std::make_pair(std::string("configure"), State::PRIMARY_STATE_UNCONFIGURED));
}

TEST(ControllerInterface, ActivationRunsTheControllerAndLeavesItsLifecyclePublishersOff)
{
  TestController controller;
  ASSERT_EQ(controller.init("publishing"), return_type::OK);
  controller.configure();
  // The node's activate transition runs this controller's on_activate instead of the lifecycle
  // node's own callback.
  EXPECT_EQ(controller.get_node()->activate().id(), State::PRIMARY_STATE_ACTIVE);
  EXPECT_EQ(controller.calls.back(), std::make_pair(std::string("activate"), State::PRIMARY_STATE_INACTIVE));
  ASSERT_TRUE(controller.publisher);
  // Publishers made on the controller's node must be activated by the controller itself.
  EXPECT_FALSE(controller.publisher->is_activated());
}

TEST(ControllerInterface, ReleasingInterfacesDropsTheLoans)
{
  TestController controller;
  ASSERT_EQ(controller.init("loans"), return_type::OK);
  double command_value = 0.0;
  double state_value = 1.0;
  // The handles point at these locals, so the loans built on them must not outlive this test body.
  hardware_interface::CommandInterface command("j1", "position", &command_value);
  hardware_interface::StateInterface state("j1", "position", &state_value);
  int released = 0;
  std::vector<hardware_interface::LoanedCommandInterface> commands;
  // The lambda counts how often this loan is released.
  commands.emplace_back(command, [&released]() {++released;});
  std::vector<hardware_interface::LoanedStateInterface> states;
  states.emplace_back(state);

  controller.assign_interfaces(std::move(commands), std::move(states));
  EXPECT_EQ(controller.command_loans(), 1u);
  EXPECT_EQ(controller.state_loans(), 1u);
  EXPECT_EQ(released, 0);
  // Clearing the vectors destroys the loans, so the command loan's callback runs exactly once.
  controller.release_interfaces();
  EXPECT_EQ(controller.command_loans(), 0u);
  EXPECT_EQ(controller.state_loans(), 0u);
  EXPECT_EQ(released, 1);
}

}  // namespace
