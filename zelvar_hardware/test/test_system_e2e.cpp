// The plug-in loaded by class name through pluginlib into a ResourceManager, against the simulated robot over the
// loopback network: start-up, activation, claims and mode switches, the cycle in each mode, digital I/O, a MoveL
// through the files, and a robot that falls silent.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hardware_interface/resource_manager.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/state.hpp>

#include "e2e_support.hpp"
#include "plugin_start_retry.hpp"
#include "sim_arm.hpp"

namespace
{

using namespace std::chrono_literals;
using zelvar_hardware_test::kPrefix;
using zelvar_hardware_test::kSerial;
using zelvar_hardware_test::wait_until;

class SystemE2E : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    rclcpp::init(0, nullptr);
    sim = new zelvar_hardware_test::SimArm(kSerial, false);  // activation enables it
    char pattern[] = "/tmp/zelvar_hw_e2e_XXXXXX";
    movel_dir = ::mkdtemp(pattern);
    rm = zelvar_hardware_test::start_plugin(
      [] {
        auto loaded = std::make_unique<hardware_interface::ResourceManager>();
        loaded->load_urdf(zelvar_hardware_test::example_description(movel_dir), true, true);
        return loaded.release();
      });
    rclcpp_lifecycle::State active(3, "active");
    ASSERT_EQ(hardware_interface::return_type::OK, rm->set_component_state("ZelvarArm", active));
  }
  static void TearDownTestSuite()
  {
    delete rm;
    delete sim;
    std::system(("rm -rf '" + movel_dir + "'").c_str());
    rclcpp::shutdown();
  }

  void SetUp() override
  {
    ASSERT_TRUE(rm);
  }

  static std::vector<std::string> keys(const std::string & kind)
  {
    std::vector<std::string> k;
    for (int d = 1; d <= 7; ++d) {
      k.push_back(kPrefix + "joint" + std::to_string(d) + "/" + kind);
    }
    return k;
  }

  // Claims one kind of joint command interface and switches to it.
  std::vector<hardware_interface::LoanedCommandInterface> claim(const std::string & kind)
  {
    std::vector<hardware_interface::LoanedCommandInterface> loans;
    for (const auto & key : keys(kind)) {
      loans.push_back(rm->claim_command_interface(key));
    }
    EXPECT_TRUE(rm->prepare_command_mode_switch(keys(kind), {}));
    EXPECT_TRUE(rm->perform_command_mode_switch(keys(kind), {}));
    // The plug-in's worker switches the robot while the cycles run.
    const int mode = kind == "effort" ? 2 : 6;
    EXPECT_TRUE(wait_until([&] {run(5ms); return sim_mode() == mode;}, 5s));
    return loans;
  }
  void release(std::vector<hardware_interface::LoanedCommandInterface> & loans, const std::string & kind)
  {
    EXPECT_TRUE(rm->prepare_command_mode_switch({}, keys(kind)));
    EXPECT_TRUE(rm->perform_command_mode_switch({}, keys(kind)));
    loans.clear();
    EXPECT_TRUE(wait_until([&] {run(5ms); return sim_mode() == 1;}, 5s));
  }

  // read and write at about 1 kHz for the given time; every cycle's statuses must be OK.
  bool run(std::chrono::milliseconds duration, const std::function<void()> & update = nullptr)
  {
    const auto end = std::chrono::steady_clock::now() + duration;
    bool ok = true;
    while (std::chrono::steady_clock::now() < end) {
      ok = rm->read(rclcpp::Time(), rclcpp::Duration(0, 1'000'000)).ok && ok;
      if (update) {
        update();
      }
      ok = rm->write(rclcpp::Time(), rclcpp::Duration(0, 1'000'000)).ok && ok;
      ++cycles;
      std::this_thread::sleep_for(1ms);
    }
    return ok;
  }

  double joint_state(int digit, const std::string & kind = "position")
  {
    return rm->claim_state_interface(kPrefix + "joint" + std::to_string(digit) + "/" + kind).get_value();
  }
  int sim_mode() {return sim->mode();}

  static inline zelvar_hardware_test::SimArm * sim = nullptr;
  static inline hardware_interface::ResourceManager * rm = nullptr;
  static inline std::string movel_dir;
  static inline std::size_t cycles = 0;  // read/write cycles that run() has done
};

TEST_F(SystemE2E, ActivationEnablesTheRobotAndReadFollowsIt)
{
  EXPECT_TRUE(sim->enabled());
  const auto positions = sim->positions();
  ASSERT_TRUE(run(50ms));
  EXPECT_NEAR(positions[0], joint_state(1), 1e-3);
  EXPECT_NEAR(positions[6], joint_state(7), 1e-3);
  // Digital input 3 arrives through the data stream.
  sim->set_digital_input(3, true);
  EXPECT_TRUE(wait_until([&] {
      run(5ms);
      return rm->claim_state_interface(kPrefix + "gpio/digital_input_3").get_value() == 1.0;
    }, 2s));
  EXPECT_EQ(0.0, rm->claim_state_interface(kPrefix + "gpio/digital_input_4").get_value());
}

TEST_F(SystemE2E, PositionControlMovesTheArm)
{
  auto loans = claim("position");
  EXPECT_EQ(6, sim_mode());
  const double start = joint_state(2);
  const auto before = sim->motion_commands();
  // A slow ramp of joint 2 by 0.05 rad over 0.5 s, the others holding.
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<double> hold(7);
  for (int d = 1; d <= 7; ++d) {
    hold[d - 1] = joint_state(d);
  }
  ASSERT_TRUE(run(1500ms, [&] {
      const double s = std::min(1.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 0.5);
      for (int j = 0; j < 7; ++j) {
        loans[j].set_value(hold[j] + (j == 1 ? 0.05 * s : 0.0));
      }
    }));
  const auto sent = sim->motion_commands() - before;
  // At most one target per 70 ms, and some.
  EXPECT_GE(sent, 5u);
  EXPECT_LE(sent, 1500u / 70u + 2u);
  EXPECT_NEAR(start + 0.05, joint_state(2), 5e-3);
  release(loans, "position");
}

TEST_F(SystemE2E, EffortControlStreamsEveryCycle)
{
  auto loans = claim("effort");
  EXPECT_EQ(2, sim_mode());
  for (auto & l : loans) {
    l.set_value(0.0);
  }
  // Streaming begins once the robot's states show the new mode, which a loaded machine may deliver some cycles late.
  // The sequence numbers start anew with the switch: only the commands of this stream are looked at.
  const auto streaming_from = sim->motion_commands();
  ASSERT_TRUE(wait_until([&] {run(5ms); return sim->motion_commands() > streaming_from;}, 5s));
  const auto before = sim->motion_commands();
  const auto sequence_before = sim->last_command_sequence(streaming_from);
  const auto cycles_before = cycles;
  ASSERT_TRUE(run(300ms));
  // One command per cycle, however fast the loop ran. Counted by their sequence numbers: the best-effort commands
  // that a loaded machine drops on the way were sent all the same. Commands of the last cycles before the count
  // began may still have been on their way then (kInFlight): they add to the count, never take from it.
  constexpr std::uint64_t kInFlight = 10;
  const auto done = cycles - cycles_before;
  EXPECT_GT(done, 10u);
  const auto sent = [&] {return sim->last_command_sequence(streaming_from) - sequence_before;};
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (sent() < done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // Room for the last commands, should a loaded machine hold them past their lifespan.
  EXPECT_GE(sent(), done - done / 20);
  EXPECT_LE(sent(), done + kInFlight);
  EXPECT_LE(sim->motion_commands() - before, done + kInFlight);
  release(loans, "effort");
}

TEST_F(SystemE2E, DigitalOutputsOnChange)
{
  auto out = rm->claim_command_interface(kPrefix + "gpio/digital_output_2");
  out.set_value(1.0);
  const auto requests = sim->op_requests();
  EXPECT_TRUE(wait_until([&] {run(5ms); return sim->digital_output(2) == 1;}, 5s));
  ASSERT_TRUE(run(100ms));
  EXPECT_EQ(requests + 1, sim->op_requests());  // one request, not one per cycle
  EXPECT_EQ(1, sim->digital_output(2));
  out.set_value(std::nan(""));
}

TEST_F(SystemE2E, MoveLThroughTheFiles)
{
  auto loans = claim("position");
  for (int j = 0; j < 7; ++j) {
    loans[j].set_value(joint_state(j + 1));
  }
  const auto tcp = sim->tcp_position();
  {
    std::ofstream req(movel_dir + "/zelvar_movel_req.new");
    req << "77 " << tcp[0] + 0.02 << " " << tcp[1] << " 0 1 0.1 ZFine 1\n";
  }
  ASSERT_EQ(0, std::rename((movel_dir + "/zelvar_movel_req.new").c_str(), (movel_dir + "/zelvar_movel_req").c_str()));
  std::string done;
  EXPECT_TRUE(wait_until([&] {
      run(10ms);
      std::ifstream in(movel_dir + "/zelvar_movel_done");
      std::getline(in, done);
      return done.rfind("77 ", 0) == 0;
    }, 10s));
  EXPECT_EQ("77 ok", done);
  EXPECT_NEAR(tcp[0] + 0.02, sim->tcp_position()[0], 1e-3);
  EXPECT_NEAR(tcp[2], sim->tcp_position()[2], 1e-3);  // the height kept
  EXPECT_TRUE(wait_until([&] {return sim_mode() == 6;}, 2s));
  release(loans, "position");
}

// A robot that stops by itself (an emergency stop in each mode, a fault, a disable from outside): the cycles never
// fail (the component stays active), nothing reaches the robot while it is stopped, the plug-in's retries clear the
// fault, enable it and restore its mode once it can, and the arm moves again only when the commands ask for no jump
// (effort: once the controller claims its interfaces again).
TEST_F(SystemE2E, StoppedRobotInEveryMode)
{
  struct Case
  {
    const char * situation;
    std::string kind;
    std::function<void()> stop, reset;
  };
  const Case cases[] = {
    {"emergency stop", "position", [] {sim->set_emergency_stop(true);}, [] {sim->set_emergency_stop(false);}},
    {"emergency stop", "velocity", [] {sim->set_emergency_stop(true);}, [] {sim->set_emergency_stop(false);}},
    {"emergency stop", "effort", [] {sim->set_emergency_stop(true);}, [] {sim->set_emergency_stop(false);}},
    {"fault", "velocity", [] {sim->set_fault(true);}, [] {}},
    {"disabled from outside", "effort", [] {sim->set_enabled(false);}, [] {}},
  };
  for (const auto & c : cases) {
    const std::string & kind = c.kind;
    SCOPED_TRACE(std::string(c.situation) + ", " + kind);
    auto loans = claim(kind);
    std::vector<double> pose(7);
    for (int d = 1; d <= 7; ++d) {
      pose[d - 1] = joint_state(d);
    }
    auto command = [&](double offset) {
        for (int j = 0; j < 7; ++j) {
          loans[j].set_value(kind == "position" ? pose[j] + offset : offset);
        }
      };
    command(0.0);
    ASSERT_TRUE(run(200ms));
    if (kind == "velocity") {
      command(0.02);
      ASSERT_TRUE(run(100ms));
    }
    const auto running = sim->motion_commands();
    EXPECT_GT(running, 0u);

    c.stop();
    ASSERT_TRUE(run(300ms));  // the stop reaches the plug-in; commands already on their way arrive meanwhile
    // The controller goes on commanding: a pose 0.3 rad away, a turn, a torque.
    command(kind == "position" ? 0.3 : kind == "velocity" ? 0.02 : 0.5);
    const auto stopped = sim->motion_commands();
    ASSERT_TRUE(run(2500ms));
    EXPECT_EQ(stopped, sim->motion_commands());

    c.reset();
    // Enabled and switched back by the 2 s retries; still nothing is sent.
    const int mode = kind == "effort" ? 2 : 6;
    EXPECT_TRUE(wait_until([&] {return run(5ms) && sim->enabled() && sim_mode() == mode;}, 10s));
    ASSERT_TRUE(run(300ms));
    EXPECT_EQ(stopped, sim->motion_commands());

    // No jump asked for: the commands go out again (position: once they rested on the pose and move on).
    if (kind == "effort") {
      release(loans, "effort");
      loans = claim("effort");
      command(0.0);
    } else {
      for (int d = 1; d <= 7; ++d) {
        pose[d - 1] = joint_state(d);
      }
      command(kind == "position" ? 0.001 : 0.0);
      if (kind == "position") {
        ASSERT_TRUE(run(700ms));
        EXPECT_EQ(stopped, sim->motion_commands());
        command(0.01);
      }
    }
    EXPECT_TRUE(wait_until([&] {return run(5ms) && sim->motion_commands() > stopped;}, 5s));
    release(loans, kind);
  }
}

// A robot program killed and started again at once (its states go on with a gap far shorter than the 0.5 s that
// makes them stale) is a lost robot all the same: read fails and the component leaves the active state, the
// restarted robot is neither enabled nor switched to the joint mode by the plug-in, and after the way back
// (activation) the arm moves and its outputs follow the commands again.
TEST_F(SystemE2E, RestartedRobotFailsTheReadAndIsLeftAloneUntilActivated)
{
  auto loans = claim("position");
  const std::string output_key = kPrefix + "gpio/digital_output_4";
  {
    auto output = rm->claim_command_interface(output_key);
    output.set_value(1.0);
    ASSERT_TRUE(wait_until([&] {return run(5ms) && sim->digital_output(4) == 1;}, 5s));
  }
  sim->restart();
  bool failed = false;
  EXPECT_TRUE(wait_until([&] {
      failed = !rm->read(rclcpp::Time(), rclcpp::Duration(0, 1'000'000)).ok;
      if (!failed) {
        rm->write(rclcpp::Time(), rclcpp::Duration(0, 1'000'000));
      }
      return failed;
    }, 5s));
  EXPECT_EQ(1, rm->get_components_status().at("ZelvarArm").state.id());  // unconfigured
  run(2500ms);  // the resource manager no longer asks the plug-in; its thread would retry every 2 s
  EXPECT_FALSE(sim->enabled());
  EXPECT_EQ(1, sim->mode());
  EXPECT_NE(1, sim->digital_output(4));

  // The way back: the operator activates the component.
  loans.clear();
  rclcpp_lifecycle::State active(3, "active");
  ASSERT_EQ(hardware_interface::return_type::OK, rm->set_component_state("ZelvarArm", active));
  EXPECT_TRUE(sim->enabled());
  auto output = rm->claim_command_interface(output_key);
  output.set_value(1.0);
  EXPECT_TRUE(wait_until([&] {return run(5ms) && sim->digital_output(4) == 1;}, 5s));
  loans = claim("position");
  release(loans, "position");
}

// A controller that released a digital output through the resource manager's switch left its level in the
// interface: after a restart of the robot (which lost the level) and the way back, that pin is not set again, while
// a pin that a controller commands then is.
TEST_F(SystemE2E, AReleasedOutputIsNotSetAgainAfterTheWayBack)
{
  const std::string released = kPrefix + "gpio/digital_output_3";
  const std::string commanded = kPrefix + "gpio/digital_output_5";
  {
    ASSERT_TRUE(rm->prepare_command_mode_switch({released}, {}));
    ASSERT_TRUE(rm->perform_command_mode_switch({released}, {}));
    auto output = rm->claim_command_interface(released);
    output.set_value(1.0);
    ASSERT_TRUE(wait_until([&] {return run(5ms) && sim->digital_output(3) == 1;}, 5s));
    ASSERT_TRUE(rm->prepare_command_mode_switch({}, {released}));
    ASSERT_TRUE(rm->perform_command_mode_switch({}, {released}));
  }
  sim->restart();
  EXPECT_TRUE(wait_until([&] {
      const bool failed = !rm->read(rclcpp::Time(), rclcpp::Duration(0, 1'000'000)).ok;
      if (!failed) {
        rm->write(rclcpp::Time(), rclcpp::Duration(0, 1'000'000));
      }
      return failed;
    }, 5s));
  ASSERT_NE(1, sim->digital_output(3));

  rclcpp_lifecycle::State active(3, "active");
  ASSERT_EQ(hardware_interface::return_type::OK, rm->set_component_state("ZelvarArm", active));
  ASSERT_TRUE(rm->prepare_command_mode_switch({commanded}, {}));
  ASSERT_TRUE(rm->perform_command_mode_switch({commanded}, {}));
  auto output = rm->claim_command_interface(commanded);
  output.set_value(1.0);
  EXPECT_TRUE(wait_until([&] {return run(5ms) && sim->digital_output(5) == 1;}, 5s));
  EXPECT_NE(1, sim->digital_output(3)) << "no controller commands pin 3";
  output.set_value(0.0);
  EXPECT_TRUE(wait_until([&] {return run(5ms) && sim->digital_output(5) == 0;}, 5s));
  ASSERT_TRUE(rm->prepare_command_mode_switch({}, {commanded}));
  ASSERT_TRUE(rm->perform_command_mode_switch({}, {commanded}));
}

TEST_F(SystemE2E, SilentRobotFailsTheRead)
{
  sim->pause_streams();
  bool failed = false;
  EXPECT_TRUE(wait_until([&] {
      failed = !rm->read(rclcpp::Time(), rclcpp::Duration(0, 1'000'000)).ok;
      return failed;
    }, 3s));
  sim->resume_streams();
}

}  // namespace
