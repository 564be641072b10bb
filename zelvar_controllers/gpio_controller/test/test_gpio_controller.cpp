// The GPIO controller as the controller manager drives it (init, configure, loans, activate, update), seen from
// a ROS node: interface names and topics, input levels (-0.0 low, any other number high; no message while an input
// is unknown, NaN), output commands (pins 0 to 17, 18 and above warned and skipped, last entry wins, kept across
// deactivation), the serial number's checks, reconfiguration, reactivation, and commands arriving while update
// runs.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpio_controller/gpio_controller.hpp"
#include "hardware_interface/handle.hpp"
#include "hardware_interface/loaned_command_interface.hpp"
#include "hardware_interface/loaned_state_interface.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"
#include "zelvar_msgs/msg/gpio_states.hpp"

namespace
{

using namespace std::chrono_literals;
using gpio_controller::kIOPorts;
using lifecycle_msgs::msg::State;
using zelvar_msgs::msg::GPIOStates;

class TestableGPIOController : public gpio_controller::GPIOController
{
public:
  using GPIOController::inputs_publisher_;
  using GPIOController::outputs_callback;
};

GPIOStates Command(const std::vector<std::pair<int, bool>> & entries)
{
  GPIOStates msg;
  for (const auto & e : entries) {
    zelvar_msgs::msg::Digital d;
    d.pin = static_cast<uint8_t>(e.first);
    d.state = e.second;
    msg.states.push_back(d);
  }
  return msg;
}

class GPIOFixture : public ::testing::Test
{
protected:
  static void SetUpTestSuite() {rclcpp::init(0, nullptr);}
  static void TearDownTestSuite() {rclcpp::shutdown();}

  void SetUp() override
  {
    peer_ = std::make_shared<rclcpp::Node>("gpio_test_peer");
    executor_.add_node(peer_);
    inputs_.fill(0.0);
    outputs_.fill(-1.0);  // anything the controller has not written
  }
  void TearDown() override
  {
    if (controller_) {
      executor_.remove_node(controller_->get_node()->get_node_base_interface());
    }
    controller_.reset();
    executor_.remove_node(peer_);
    peer_.reset();
  }

  void Init(const std::string & robot_sn = "")
  {
    controller_ = std::make_unique<TestableGPIOController>();
    auto options = rclcpp::NodeOptions().allow_undeclared_parameters(true)
      .automatically_declare_parameters_from_overrides(true);
    if (!robot_sn.empty()) {
      options.parameter_overrides({rclcpp::Parameter("robot_sn", robot_sn)});
    }
    ASSERT_EQ(controller_->init("gpio_controller", "", options), controller_interface::return_type::OK);
    // The controller manager's executor serves the controller's node (its subscription).
    executor_.add_node(controller_->get_node()->get_node_base_interface());
  }

  uint8_t Configure() {return controller_->configure().id();}

  // Lends the 18 inputs and 18 outputs under the names the controller asks for, in its order, and activates.
  void Activate()
  {
    auto state_names = controller_->state_interface_configuration().names;
    auto command_names = controller_->command_interface_configuration().names;
    ASSERT_EQ(state_names.size(), kIOPorts);
    ASSERT_EQ(command_names.size(), kIOPorts);
    state_handles_.clear();
    state_handles_.reserve(kIOPorts);
    command_handles_.clear();
    command_handles_.reserve(kIOPorts);  // loans refer to the handles: no reallocation
    std::vector<hardware_interface::LoanedStateInterface> states;
    std::vector<hardware_interface::LoanedCommandInterface> commands;
    for (size_t i = 0; i < kIOPorts; ++i) {
      const auto slash = state_names[i].find('/');
      state_handles_.emplace_back(state_names[i].substr(0, slash), state_names[i].substr(slash + 1), &inputs_[i]);
      const auto cslash = command_names[i].find('/');
      command_handles_.emplace_back(
        command_names[i].substr(0, cslash), command_names[i].substr(cslash + 1), &outputs_[i]);
    }
    for (size_t i = 0; i < kIOPorts; ++i) {
      states.emplace_back(state_handles_[i]);
      commands.emplace_back(command_handles_[i]);
    }
    controller_->assign_interfaces(std::move(commands), std::move(states));
    ASSERT_EQ(controller_->get_node()->activate().id(), State::PRIMARY_STATE_ACTIVE);
  }

  void Deactivate()
  {
    ASSERT_EQ(controller_->get_node()->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
    controller_->release_interfaces();
  }

  void Update()
  {
    ASSERT_EQ(controller_->update(rclcpp::Time(1, 0, RCL_ROS_TIME), rclcpp::Duration(0, 2000000)),
      controller_interface::return_type::OK);
  }

  bool SpinUntil(const std::function<bool()> & condition, std::chrono::milliseconds bound = 5000ms)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      executor_.spin_once(5ms);
    }
    return condition();
  }

  // Listens on the inputs topic of the prefix; updates until a message arrives (discovery takes a moment).
  bool UpdateUntilInputsArrive(const std::string & prefix)
  {
    if (!inputs_subscription_ || subscribed_prefix_ != prefix) {
      subscribed_prefix_ = prefix;
      inputs_subscription_ = peer_->create_subscription<GPIOStates>("/" + prefix + "/gpio_inputs", 100,
          [this](const GPIOStates & m) {received_inputs_.push_back(m);});
    }
    received_inputs_.clear();
    return SpinUntil([&] {
        Update();
        return !received_inputs_.empty();
      }, 10000ms);
  }

  // Sends a command on the outputs topic of the prefix until update writes the expected level on the pin.
  bool CommandUntil(const std::string & prefix, const GPIOStates & command, size_t pin, double expected)
  {
    if (!outputs_publisher_ || published_prefix_ != prefix) {
      published_prefix_ = prefix;
      outputs_publisher_ = peer_->create_publisher<GPIOStates>("/" + prefix + "/gpio_outputs", 10);
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      outputs_publisher_->publish(command);
      if (SpinUntil([&] {Update(); return outputs_[pin] == expected;}, 100ms)) {
        return true;
      }
    }
    return false;
  }

  rclcpp::Node::SharedPtr peer_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::array<double, kIOPorts> inputs_;
  std::array<double, kIOPorts> outputs_;
  std::vector<hardware_interface::StateInterface> state_handles_;
  std::vector<hardware_interface::CommandInterface> command_handles_;
  std::unique_ptr<TestableGPIOController> controller_;

  std::string subscribed_prefix_, published_prefix_;
  rclcpp::Subscription<GPIOStates>::SharedPtr inputs_subscription_;
  rclcpp::Publisher<GPIOStates>::SharedPtr outputs_publisher_;
  std::vector<GPIOStates> received_inputs_;
};

TEST_F(GPIOFixture, ClaimsEighteenPinsEachWayUnderTheSerialNumber)
{
  Init("AB-7");
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  auto states = controller_->state_interface_configuration();
  auto commands = controller_->command_interface_configuration();
  EXPECT_EQ(states.type, controller_interface::interface_configuration_type::INDIVIDUAL);
  EXPECT_EQ(commands.type, controller_interface::interface_configuration_type::INDIVIDUAL);
  ASSERT_EQ(states.names.size(), kIOPorts);
  ASSERT_EQ(commands.names.size(), kIOPorts);
  for (size_t i = 0; i < kIOPorts; ++i) {
    EXPECT_EQ(states.names[i], "AB-7_gpio/digital_input_" + std::to_string(i));
    EXPECT_EQ(commands.names[i], "AB-7_gpio/digital_output_" + std::to_string(i));
  }
}

TEST_F(GPIOFixture, PublishesEveryInputLevelEveryCycle)
{
  Init("AB-7");
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  Activate();
  const double inf = std::numeric_limits<double>::infinity();
  struct Level
  {
    double value;
    bool high;
  };
  const std::vector<Level> levels = {
    {0.0, false}, {-0.0, false}, {1.0, true}, {-3.5, true}, {inf, true}, {-inf, true}, {1e-300, true}};
  for (size_t i = 0; i < kIOPorts; ++i) {
    inputs_[i] = levels[i % levels.size()].value;
  }
  ASSERT_TRUE(UpdateUntilInputsArrive("AB_7"));
  const auto msg = received_inputs_.back();
  ASSERT_EQ(msg.states.size(), kIOPorts);
  for (size_t i = 0; i < kIOPorts; ++i) {
    EXPECT_EQ(msg.states[i].pin, i);
    EXPECT_EQ(msg.states[i].state, levels[i % levels.size()].high) << "pin " << i;
  }

  // Unchanged levels are published again, cycle after cycle.
  received_inputs_.clear();
  ASSERT_TRUE(SpinUntil([&] {
      Update();
      return received_inputs_.size() >= 3;
    }));
  for (const auto & again : received_inputs_) {
    EXPECT_EQ(again, msg);
  }
}

// Inputs the hardware could not read from the robot (NaN) are published as nothing at all, not as levels: while any
// input is unknown no message goes out, the outputs are still written, and the first cycle with every input known
// publishes again.
TEST_F(GPIOFixture, NoMessageWhileAnInputIsUnknown)
{
  Init("AB-7");
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  Activate();
  // Known levels mark the messages around the unknown cycles: one input alone low. A message of an unknown cycle
  // would carry every input high.
  auto mark = [this](size_t low) {
      inputs_.fill(1.0);
      inputs_[low] = 0.0;
    };
  auto marked = [](const GPIOStates & msg, size_t low) {
      bool all = msg.states.size() == kIOPorts;
      for (size_t pin = 0; all && pin < kIOPorts; ++pin) {
        all = msg.states[pin].pin == pin && msg.states[pin].state == (pin != low);
      }
      return all;
    };
  size_t before = 10;
  mark(before);
  ASSERT_TRUE(UpdateUntilInputsArrive("AB_7"));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char * name;
    std::vector<size_t> unknown;
  };
  const std::vector<Case> cases{
    {"all unknown (the robot lost)", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
    {"the first", {0}},
    {"the last", {17}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    inputs_.fill(1.0);
    for (size_t pin : cases[k].unknown) {
      inputs_[pin] = nan;
    }
    received_inputs_.clear();
    for (int i = 0; i < 20; ++i) {
      outputs_.fill(-1.0);
      Update();
      for (size_t pin = 0; pin < kIOPorts; ++pin) {
        ASSERT_EQ(outputs_[pin], 0.0) << "pin " << pin;
      }
      executor_.spin_some();
    }
    // Known again, with another mark: every message up to the first of these cycles is one of the two marks (one
    // publisher, one subscriber: in order), so none came from the unknown cycles.
    const size_t after = k;
    mark(after);
    ASSERT_TRUE(SpinUntil([&] {
        Update();
        return !received_inputs_.empty() && marked(received_inputs_.back(), after);
      }));
    for (const auto & msg : received_inputs_) {
      EXPECT_TRUE(marked(msg, before) || marked(msg, after));
    }
    before = after;
  }
}

TEST_F(GPIOFixture, OutputsFollowCommandsAndStartLow)
{
  Init("AB-7");
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  Activate();
  Update();
  for (size_t i = 0; i < kIOPorts; ++i) {
    EXPECT_EQ(outputs_[i], 0.0) << "pin " << i;  // written low from the first cycle on
  }

  ASSERT_TRUE(CommandUntil("AB_7", Command({{17, true}}), 17, 1.0));
  ASSERT_TRUE(CommandUntil("AB_7", Command({{0, true}, {5, true}}), 5, 1.0));
  EXPECT_EQ(outputs_[0], 1.0);
  EXPECT_EQ(outputs_[17], 1.0);

  // Through the callback directly: the outcome of one message at a time.
  LogCapture log;
  controller_->outputs_callback(Command({{18, true}, {200, true}, {4, true}}));
  Update();
  EXPECT_EQ(outputs_[4], 1.0);  // entries after a bad pin are still taken
  EXPECT_EQ(log.count_containing(RCUTILS_LOG_SEVERITY_WARN, "pin 18"), 1u);
  EXPECT_EQ(log.count_containing(RCUTILS_LOG_SEVERITY_WARN, "pin 200"), 1u);

  controller_->outputs_callback(Command({{3, true}, {3, false}}));
  controller_->outputs_callback(Command({}));
  Update();
  EXPECT_EQ(outputs_[3], 0.0);  // the last entry for a pin wins
  const std::vector<double> expected = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (size_t i = 0; i < kIOPorts; ++i) {
    EXPECT_EQ(outputs_[i], expected[i]) << "pin " << i;
  }

  // Kept across deactivation; a command while inactive applies at the first cycle after activation.
  Deactivate();
  controller_->outputs_callback(Command({{5, false}}));
  outputs_.fill(-1.0);
  Activate();
  Update();
  EXPECT_EQ(outputs_[0], 1.0);
  EXPECT_EQ(outputs_[5], 0.0);
  EXPECT_EQ(outputs_[17], 1.0);
}

TEST_F(GPIOFixture, EmptySerialNumberRefusesConfiguration)
{
  LogCapture log;
  Init();
  EXPECT_EQ(Configure(), State::PRIMARY_STATE_UNCONFIGURED);
  EXPECT_EQ(log.count(RCUTILS_LOG_SEVERITY_ERROR, "gpio_controller", "'robot_sn' parameter has to be specified."),
    1u);
  EXPECT_EQ(controller_->inputs_publisher_, nullptr);
}

TEST_F(GPIOFixture, ReconfigurationWithAnotherSerialNumberMovesNamesAndTopics)
{
  Init();
  ASSERT_TRUE(controller_->get_node()->set_parameter(rclcpp::Parameter("robot_sn", "AB-7")).successful);
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(controller_->get_node()->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_TRUE(controller_->get_node()->set_parameter(rclcpp::Parameter("robot_sn", "CD-8")).successful);
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(controller_->state_interface_configuration().names.front(), "CD-8_gpio/digital_input_0");
  EXPECT_EQ(controller_->command_interface_configuration().names.back(), "CD-8_gpio/digital_output_17");
  Activate();
  ASSERT_TRUE(UpdateUntilInputsArrive("CD_8"));
  ASSERT_TRUE(CommandUntil("CD_8", Command({{2, true}}), 2, 1.0));
}

TEST_F(GPIOFixture, ReactivationWithoutConfigurePublishesAgain)
{
  Init("AB-7");
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  Activate();
  ASSERT_TRUE(UpdateUntilInputsArrive("AB_7"));
  Deactivate();
  EXPECT_EQ(controller_->inputs_publisher_, nullptr);  // released
  Activate();
  ASSERT_TRUE(UpdateUntilInputsArrive("AB_7"));
}

TEST_F(GPIOFixture, CommandsArrivingDuringUpdateAreNeverTorn)
{
  Init("AB-7");
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  Activate();
  std::atomic<bool> stop{false};
  std::thread commander([&] {
      bool high = false;
      while (!stop) {
        high = !high;
        controller_->outputs_callback(Command({{1, high}, {9, !high}}));
      }
    });
  for (int i = 0; i < 2000; ++i) {
    Update();
    EXPECT_TRUE(outputs_[1] == 0.0 || outputs_[1] == 1.0);
    EXPECT_TRUE(outputs_[9] == 0.0 || outputs_[9] == 1.0);
  }
  stop = true;
  commander.join();
}

}  // namespace
