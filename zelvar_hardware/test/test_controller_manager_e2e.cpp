// The plug-in under the controller manager, against the simulated robot: the manager loads it by class name from
// the example description, activates it (the robot is enabled), and a joint controller that the manager claims,
// activates and deactivates drives the arm through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <controller_manager/controller_manager.hpp>
#include <lifecycle_msgs/msg/state.hpp>
#include <rclcpp/rclcpp.hpp>

#include "e2e_support.hpp"
#include "plugin_start_retry.hpp"
#include "sim_arm.hpp"

namespace
{

using namespace std::chrono_literals;
using zelvar_hardware_test::kPrefix;
using zelvar_hardware_test::kSerial;
using zelvar_hardware_test::wait_until;

// Global test environment: rclcpp is initialised once before any test runs and shut down after all
// of them, because every fixture builds a controller manager node, and nodes cannot be created
// without an initialised context.
class RosEnvironment : public ::testing::Environment
{
public:
  void SetUp() override {rclcpp::init(0, nullptr);}
  void TearDown() override {rclcpp::shutdown();}
};
::testing::Environment * const ros_environment = ::testing::AddGlobalTestEnvironment(new RosEnvironment);

// Each test gets a fresh simulated arm, a controller manager that loads the plugin from the
// example description, and a thread running the control cycle; TearDown stops that thread before
// anything it uses is destroyed.
class ControllerManagerE2E : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The simulated arm must exist before the manager is built, since the hardware is activated
    // inside init_resource_manager and that activation enables the robot (checked in the first
    // test).
    sim = std::make_unique<zelvar_hardware_test::SimArm>(kSerial, false);
    executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
    // mkdtemp fills in the six X characters in this array in place; the resulting directory
    // becomes the MoveL folder of the description and is deleted in TearDown.
    char pattern[] = "/tmp/zelvar_hw_cm_XXXXXX";
    movel_dir = ::mkdtemp(pattern);
    // The manager is built inside the callback given to start_plugin, and whatever start_plugin
    // returns becomes cm.
    cm = zelvar_hardware_test::start_plugin(
      [this] {
        auto started = std::make_shared<controller_manager::ControllerManager>(executor, "controller_manager");
        started->init_resource_manager(zelvar_hardware_test::example_description(movel_dir));  // the hardware is configured and activated
        return started;
      });
    running = true;
    // Stands in for a real-time loop: read, update, write in that order about every 2 ms, each
    // with a fixed 0.002 s period. Controllers only reach the hardware while this runs. running is
    // atomic because TearDown clears it from the test thread.
    loop = std::thread([this] {
        const rclcpp::Duration period = rclcpp::Duration::from_seconds(0.002);
        while (running) {
          const auto now = cm->now();
          cm->read(now, period);
          cm->update(now, period);
          cm->write(now, period);
          std::this_thread::sleep_for(2ms);
        }
      });
  }
  void TearDown() override
  {
    // The order matters. The loop thread dereferences cm, so it is stopped and joined before cm is
    // reset. The manager goes before the executor it was built with, and the simulated arm goes
    // after everything that drives it.
    running = false;
    loop.join();
    cm.reset();
    executor.reset();
    sim.reset();
    std::system(("rm -rf '" + movel_dir + "'").c_str());
  }

  // Loads a JointHoldController claiming all seven arm joints (kPrefix + joint1 to joint7) on the
  // given command interface with the given offset, then configures it. If loading fails it returns
  // null without configuring, which is why callers ASSERT on the result.
  controller_interface::ControllerInterfaceBaseSharedPtr hold_controller(
    const std::string & name, const std::string & interface, double offset)
  {
    auto c = cm->load_controller(name, "zelvar_hardware_test/JointHoldController");
    if (!c) {
      return c;
    }
    std::vector<std::string> joints;
    for (int d = 1; d <= 7; ++d) {
      joints.push_back(kPrefix + "joint" + std::to_string(d));
    }
    c->get_node()->set_parameter(rclcpp::Parameter("joints", joints));
    c->get_node()->set_parameter(rclcpp::Parameter("interface", interface));
    c->get_node()->set_parameter(rclcpp::Parameter("offset", offset));
    EXPECT_EQ(controller_interface::return_type::OK, cm->configure_controller(name));
    return c;
  }

  std::string movel_dir;
  std::unique_ptr<zelvar_hardware_test::SimArm> sim;
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor;
  std::shared_ptr<controller_manager::ControllerManager> cm;
  std::atomic<bool> running{false};
  std::thread loop;
};

TEST_F(ControllerManagerE2E, JointControllersDriveTheArmThroughThePlugin)
{
  EXPECT_TRUE(sim->enabled());  // activation enabled the robot
  const double start = sim->positions()[0];
  ASSERT_TRUE(hold_controller("hold", "position", 0.04));
  ASSERT_EQ(controller_interface::return_type::OK,
    cm->switch_controller({"hold"}, {}, 2, true, rclcpp::Duration::from_seconds(5)));
  EXPECT_TRUE(wait_until([&] {return sim->mode() == 6;}, 3s));
  // The position controller holds joint 1 at 0.04 above where it started. The test waits until the
  // joint is within 3e-3 of that, and on failure prints how far it actually moved.
  EXPECT_TRUE(wait_until([&] {return std::abs(sim->positions()[0] - (start + 0.04)) < 3e-3;}, 5s))
    << sim->positions()[0] - start;

  // Replaced by an effort controller in one switch: through IDLE to joint torque.
  ASSERT_TRUE(hold_controller("torque", "effort", 0.0));
  const auto commands = sim->motion_commands();
  ASSERT_EQ(controller_interface::return_type::OK,
    cm->switch_controller({"torque"}, {"hold"}, 2, true, rclcpp::Duration::from_seconds(5)));
  EXPECT_TRUE(wait_until([&] {return sim->mode() == 2;}, 3s));
  EXPECT_TRUE(wait_until([&] {return sim->motion_commands() > commands + 100;}, 3s));

  // Released: the robot goes to IDLE.
  ASSERT_EQ(controller_interface::return_type::OK,
    cm->switch_controller({}, {"torque"}, 2, true, rclcpp::Duration::from_seconds(5)));
  EXPECT_TRUE(wait_until([&] {return sim->mode() == 1;}, 3s));
}

// A controller claiming only joint1 configures fine, but the switch that would activate it fails,
// and the robot stays in mode 1, the IDLE mode the first test returns to.
TEST_F(ControllerManagerE2E, PartialClaimIsRefused)
{
  auto c = cm->load_controller("partial", "zelvar_hardware_test/JointHoldController");
  ASSERT_TRUE(c);
  c->get_node()->set_parameter(rclcpp::Parameter("joints", std::vector<std::string>{kPrefix + "joint1"}));
  ASSERT_EQ(controller_interface::return_type::OK, cm->configure_controller("partial"));
  EXPECT_EQ(controller_interface::return_type::ERROR,
    cm->switch_controller({"partial"}, {}, 2, true, rclcpp::Duration::from_seconds(5)));
  EXPECT_EQ(1, sim->mode());
}

TEST_F(ControllerManagerE2E, AControllerOfAnotherKindIsRefusedWhileOneKeepsItsClaim)
{
  const auto hold = hold_controller("hold", "position", 0.0);
  ASSERT_TRUE(hold);
  ASSERT_EQ(controller_interface::return_type::OK,
    cm->switch_controller({"hold"}, {}, 2, true, rclcpp::Duration::from_seconds(5)));
  EXPECT_TRUE(wait_until([&] {return sim->mode() == 6;}, 3s));
  const auto turn = hold_controller("turn", "velocity", 0.0);
  ASSERT_TRUE(turn);
  // Started beside the position controller (as a spawner does): refused, both stay as they were.
  EXPECT_EQ(controller_interface::return_type::ERROR,
    cm->switch_controller({"turn"}, {}, 2, true, rclcpp::Duration::from_seconds(5)));
  // After the refused switch, turn is still only configured (inactive) and hold keeps its active
  // claim.
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, turn->get_state().id());
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE, hold->get_state().id());
  // In place of it, in one switch: taken.
  EXPECT_EQ(controller_interface::return_type::OK,
    cm->switch_controller({"turn"}, {"hold"}, 2, true, rclcpp::Duration::from_seconds(5)));
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE, turn->get_state().id());
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, hold->get_state().id());
  ASSERT_EQ(controller_interface::return_type::OK,
    cm->switch_controller({}, {"turn"}, 2, true, rclcpp::Duration::from_seconds(5)));
  EXPECT_TRUE(wait_until([&] {return sim->mode() == 1;}, 3s));
}

}  // namespace
