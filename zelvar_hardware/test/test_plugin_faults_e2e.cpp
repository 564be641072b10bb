// The plug-in loaded by class name into a ResourceManager, against a simulated robot in a process of its own that
// is lost: paused (SIGSTOP), killed and restarted, or cut off by the network going down. read fails within the
// plug-in's limits (states unchanged for more than 0.5 s, or the connection flag cleared after about 1 s), the
// component leaves the active state, nothing moves when the robot is back until the component is activated again,
// and the plug-in is deactivated and destroyed while the robot is lost without hanging. A robot that answers its
// requests with garbage (undecodable bytes, wrong ids) fails each call within the SDK's call time-out, and the arm
// works again once it answers properly.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdarg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <hardware_interface/resource_manager.hpp>
#include <rcutils/logging.h>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/state.hpp>

#include "e2e_support.hpp"
#include "plugin_start_retry.hpp"
#include "zelvar_sim/sim_process.hpp"

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelvar_hardware_test::kPrefix;
using zelvar_hardware_test::kSerial;
using zelvar_hardware_test::wait_until;

constexpr uint8_t kUnconfigured = 1;
constexpr uint8_t kInactive = 2;
constexpr uint8_t kActive = 3;
// read fails once the states have not changed for 0.5 s (or the connection flag is gone after about 1 s); the
// upper bound leaves room for a loaded machine.
constexpr double kLossMin = 0.45;
constexpr double kLossMax = 2.5;
// A remote call that gets no usable reply gives up after three attempts of 2 s (each then looks up to 0.3 s more
// whether the robot had the request, to know whether a late reply is owed).
constexpr double kCallTimeout = 6.0;
constexpr double kCallSlack = 3.0;
constexpr double kAttemptsAckWait = 0.9;
// A call of a procedure whose earlier attempts still owe replies first waits for them, 6 s at most.
constexpr double kOwedRepliesWait = 6.0;

double seconds(Clock::duration d) {return std::chrono::duration<double>(d).count();}

double note(const std::string & what, double s)
{
  ::testing::Test::RecordProperty(what + "_s", std::to_string(s));
  std::printf("%s: %.3f s\n", what.c_str(), s);
  return s;
}

// Runs call on another thread; a call that has not returned after limit fails the test and ends the process (it
// would otherwise hang until the test's time-out). Returns the seconds it took.
double within(const std::function<void()> & call, std::chrono::seconds limit, const std::string & what)
{
  const auto start = Clock::now();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([call, done] {
      call();
      done->set_value();
    }).detach();
  if (finished.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not end within " << limit.count() << " s";
    std::fprintf(stderr, "%s hangs\n", what.c_str());
    std::_Exit(1);
  }
  return note(what, seconds(Clock::now() - start));
}

// Every log line of the process (still printed), for the texts the plug-in reports.
class LogLines
{
public:
  static void install()
  {
    previous_ = rcutils_logging_get_output_handler();
    rcutils_logging_set_output_handler(&handle);
  }
  static void clear()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  static int count(const std::string & text)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto & line : lines_) {
      n += line.find(text) != std::string::npos;
    }
    return n;
  }

private:
  static void handle(
    const rcutils_log_location_t * location, int severity, const char * name, rcutils_time_point_value_t stamp,
    const char * format, va_list * args)
  {
    char buffer[2048];
    va_list copy;
    va_copy(copy, *args);
    std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(buffer);
    }
    if (previous_) {
      previous_(location, severity, name, stamp, format, args);
    }
  }
  static inline std::mutex mutex_;
  static inline std::vector<std::string> lines_;
  static inline rcutils_logging_output_handler_t previous_ = nullptr;
};

// What the robot process has received, from its status file.
struct RobotStatus
{
  long motion_commands = -1;
  int enabled = -1;
  int mode = -1;
  int garbage = -1;
  std::string outputs;
  long unanswered = -1;
};

class ArmProcess
{
public:
  explicit ArmProcess(const std::string & status_file)
  : status_file_(status_file)
  {
    std::remove(status_file_.c_str());
    zelvar_sim::SimProcessOptions options;
    options.serial = kSerial;
    options.program = zelvar_test::RequiredEnv("ZELVAR_HARDWARE_ARM_SERVER");
    options.extra_args = {"--status", status_file_};
    process_ = std::make_unique<zelvar_sim::SimProcess>(options);
  }
  zelvar_sim::SimProcess & process() {return *process_;}

  // The latest status the process wrote (fields -1 while it has written none).
  RobotStatus status() const
  {
    RobotStatus s;
    std::ifstream in(status_file_);
    std::string word;
    in >> word >> s.motion_commands >> word >> s.enabled >> word >> s.mode >> word >> s.garbage >> word >> s.outputs >> word >>
      s.unanswered;
    return s;
  }
  // The status of a running robot written after this call.
  RobotStatus fresh_status() const
  {
    std::remove(status_file_.c_str());
    RobotStatus s;
    EXPECT_TRUE(wait_until([&] {s = status(); return s.motion_commands >= 0;}, 2s));
    return s;
  }
  // Makes the robot answer every request with garbage (undecodable bytes and wrong ids), or properly again, and
  // waits until it does. Garbage starts once every earlier request has its reply, so that no proper reply is
  // still on its way to a call made afterwards.
  void garbage(bool on)
  {
    if (on) {
      EXPECT_TRUE(wait_until([&] {return status().unanswered == 0;}, 5s));
    }
    ASSERT_EQ(0, ::kill(process_->pid(), on ? SIGUSR1 : SIGUSR2));
    EXPECT_TRUE(wait_until([&] {return status().garbage == (on ? 1 : 0);}, 2s));
  }

private:
  std::string status_file_;
  std::unique_ptr<zelvar_sim::SimProcess> process_;
};

void loopback(bool up)
{
  ASSERT_EQ(0, std::system(up ? "ip link set lo up && ip link set lo multicast on" : "ip link set lo down"));
  if (up) {
    EXPECT_EQ(0, std::system("ip route replace 224.0.0.0/4 dev lo"));
  }
}

// One robot process and one plug-in for the whole family: the start-up pauses are paid once.
class PluginFaults : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    rclcpp::init(0, nullptr);
    LogLines::install();
    char pattern[] = "/tmp/zelvar_hw_faults_XXXXXX";
    work_dir = ::mkdtemp(pattern);
    robot = new ArmProcess(work_dir + "/robot_status");
    rm = zelvar_hardware_test::start_plugin(
      [] {
        auto loaded = std::make_unique<hardware_interface::ResourceManager>();
        loaded->load_urdf(zelvar_hardware_test::example_description(work_dir), true, true);
        return loaded.release();
      });
    rclcpp_lifecycle::State active(kActive, "active");
    ASSERT_EQ(hardware_interface::return_type::OK, rm->set_component_state("ZelvarArm", active));
  }
  static void TearDownTestSuite()
  {
    delete rm;
    rm = nullptr;
    delete robot;
    std::system(("rm -rf '" + work_dir + "'").c_str());
    rclcpp::shutdown();
  }
  void SetUp() override {ASSERT_TRUE(rm);}
  void TearDown() override {loopback(true);}

  static std::vector<std::string> position_keys()
  {
    std::vector<std::string> k;
    for (int d = 1; d <= 7; ++d) {
      k.push_back(kPrefix + "joint" + std::to_string(d) + "/position");
    }
    return k;
  }

  static uint8_t component_state() {return rm->get_components_status().at("ZelvarArm").state.id();}

  // Claims the joint positions, switches to them and commands where the joints are.
  void claim_positions()
  {
    loans_.clear();
    for (const auto & key : position_keys()) {
      loans_.push_back(rm->claim_command_interface(key));
    }
    ASSERT_TRUE(rm->prepare_command_mode_switch(position_keys(), {}));
    ASSERT_TRUE(rm->perform_command_mode_switch(position_keys(), {}));
    ASSERT_TRUE(cycles(20ms));  // states read
    hold_.clear();
    for (int d = 1; d <= 7; ++d) {
      hold_.push_back(rm->claim_state_interface(kPrefix + "joint" + std::to_string(d) + "/position").get_value());
    }
  }

  // Commands joint 2 `offset` away from where the arm stood when claimed.
  void command_offset(double offset)
  {
    for (std::size_t j = 0; j < loans_.size(); ++j) {
      loans_[j].set_value(hold_[j] + (j == 1 ? offset : 0.0));
    }
  }

  // read and write at about 1 kHz for the given time; true when every cycle was OK.
  static bool cycles(std::chrono::milliseconds duration)
  {
    const auto end = Clock::now() + duration;
    bool ok = true;
    while (Clock::now() < end) {
      ok = rm->read(rclcpp::Time(), rclcpp::Duration(0, 1'000'000)).ok && ok;
      ok = rm->write(rclcpp::Time(), rclcpp::Duration(0, 1'000'000)).ok && ok;
      std::this_thread::sleep_for(1ms);
    }
    return ok;
  }

  // The arm under position control moves: the robot receives motion commands.
  void expect_moves()
  {
    claim_positions();
    const long before = robot->fresh_status().motion_commands;
    command_offset(0.02);
    EXPECT_TRUE(wait_until([&] {
        cycles(20ms);
        return robot->status().motion_commands > before;
      }, 5s));
  }

  // Cycles until read fails once the robot was lost at `lost`; the seconds from the loss to the failing read.
  double seconds_until_read_fails(Clock::time_point lost)
  {
    double failed_at = -1.0;
    EXPECT_TRUE(wait_until([&] {
        const auto start = Clock::now();
        const auto status = rm->read(rclcpp::Time(), rclcpp::Duration(0, 1'000'000));
        if (status.ok) {
          rm->write(rclcpp::Time(), rclcpp::Duration(0, 1'000'000));
          return false;
        }
        failed_at = seconds(start - lost);
        const double call = seconds(Clock::now() - start);
        note("failing read call", call);
        // on_error's stop of an unanswering robot takes its 6 s time-out off the controller manager's thread.
        EXPECT_LT(call, 3.0);
        return true;
      }, 15s));
    note("read fails", failed_at);
    return failed_at;
  }

  // After read failed: the component is out of the active state, and with the robot back, the cycle with the
  // controller still holding its loans and asking for another position sends the robot nothing.
  void expect_nothing_moves_until_activated(const std::function<void()> & robot_back, bool restarted = false)
  {
    EXPECT_EQ(kUnconfigured, component_state());
    command_offset(0.05);
    robot_back();
    // Commands that the cycle sent before it saw the loss may still reach a resumed robot (the writer keeps
    // them): the count starts once those are in.
    cycles(1000ms);
    const long before = robot->fresh_status().motion_commands;
    EXPECT_TRUE(cycles(2500ms));  // the resource manager no longer asks the unconfigured plug-in
    const auto after = robot->fresh_status();
    EXPECT_EQ(before, after.motion_commands);
    if (restarted) {
      EXPECT_EQ(0, after.enabled);  // nothing enabled the new robot either
    }
    EXPECT_EQ(kUnconfigured, component_state());

    // Activated again, the robot works. Activation fails at once while the SDK has not found the robot again
    // (a restarted one takes a few seconds): it is asked again until then.
    loans_.clear();
    within([&] {
        rclcpp_lifecycle::State active(kActive, "active");
        EXPECT_TRUE(wait_until([&] {
          if (rm->set_component_state("ZelvarArm", active) == hardware_interface::return_type::OK) {
            return true;
          }
          std::this_thread::sleep_for(300ms);
          return false;
        }, 30s));
      }, 90s, "activation after the robot came back");
    EXPECT_EQ(kActive, component_state());
    expect_moves();
  }

  static inline ArmProcess * robot = nullptr;
  static inline hardware_interface::ResourceManager * rm = nullptr;
  static inline std::string work_dir;
  std::vector<hardware_interface::LoanedCommandInterface> loans_;
  std::vector<double> hold_;
};

TEST_F(PluginFaults, PausedRobotFailsTheReadAndNothingMovesAfterItsResumeUntilActivated)
{
  expect_moves();
  robot->process().Suspend();
  const double failed = seconds_until_read_fails(Clock::now());
  EXPECT_GE(failed, kLossMin);
  EXPECT_LE(failed, kLossMax);
  expect_nothing_moves_until_activated([] {robot->process().Resume();});
}

TEST_F(PluginFaults, KilledRobotFailsTheReadAndARestartedOneStaysStillUntilActivated)
{
  expect_moves();
  ASSERT_EQ(0, ::kill(robot->process().pid(), SIGKILL));
  const double failed = seconds_until_read_fails(Clock::now());
  EXPECT_GE(failed, kLossMin);
  EXPECT_LE(failed, kLossMax);
  expect_nothing_moves_until_activated([] {
      const std::string status_file = work_dir + "/robot_status";
      delete robot;
      robot = new ArmProcess(status_file);
    }, true);
}

TEST_F(PluginFaults, NetworkDownFailsTheReadAndNothingMovesAfterItComesBackUntilActivated)
{
  expect_moves();
  loopback(false);
  const double failed = seconds_until_read_fails(Clock::now());
  EXPECT_GE(failed, kLossMin);
  EXPECT_LE(failed, kLossMax);
  expect_nothing_moves_until_activated([] {loopback(true);});
}

TEST_F(PluginFaults, GarbageRepliesFailEachCallWithinItsTimeOutAndTheArmWorksAgainOnceTheRobotAnswers)
{
  const auto start = Clock::now();
  LogLines::clear();
  expect_moves();
  const std::string output_key = kPrefix + "gpio/digital_output_3";
  // Neither undecodable bytes nor a reply with another id (another caller's, to the SDK) answer a call: each call
  // waits out its attempts (kCallTimeout) and fails.

  // The states go on and so does the cycle. A mode switch returns at once: the plug-in's thread makes the call,
  // which waits out its attempts and fails, while every cycle goes on.
  robot->garbage(true);
  EXPECT_TRUE(cycles(300ms));
  ASSERT_TRUE(rm->prepare_command_mode_switch({}, position_keys()));
  bool switched = false;
  EXPECT_LT(within([&] {switched = rm->perform_command_mode_switch({}, position_keys());}, 30s,
      "mode switch with garbage replies"), 1.0);
  EXPECT_TRUE(switched);
  loans_.clear();
  EXPECT_TRUE(wait_until([&] {
      EXPECT_TRUE(cycles(100ms));
      return LogLines::count("Command mode switch to IDLE failed: [zelvar::jmk::Robot::SwitchMode] Failed to switch "
      "control mode to IDLE") == 1;
    }, 30s));
  EXPECT_EQ(kActive, component_state());

  // A digital output that cannot be set is no failure of the cycle: said, and sent again later.
  {
    auto output = rm->claim_command_interface(output_key);
    output.set_value(1.0);
    EXPECT_TRUE(wait_until([&] {
        EXPECT_TRUE(cycles(100ms));
        return LogLines::count(
          "SetDigitalOutputs failed: [zelvar::jmk::Robot::SetDigitalOutputs] Failed to deliver the request") >= 1;
      }, 30s));
    // A new level, which the robot takes without an answer: its call is under way when the deactivation comes
    // (the failed one above has ended, and with no call under way the Stop would be made at once).
    output.set_value(0.0);
    EXPECT_TRUE(wait_until([&] {
        EXPECT_TRUE(cycles(10ms));
        const std::string levels = robot->status().outputs;
        return levels.size() > 3 && levels[3] == '0';
      }, 30s));
  }
  EXPECT_EQ(kActive, component_state());
  // Deactivation does not wait for the output call under way: it takes at most its own Stop's call. It reports a
  // stop only for a robot that is in IDLE (a Stop asks the robot for IDLE even when the states show it there, and
  // garbage replies make it fail); otherwise it says that the robot could not be stopped.
  rclcpp_lifecycle::State inactive(kInactive, "inactive");
  EXPECT_LE(within([&] {
      EXPECT_EQ(hardware_interface::return_type::OK, rm->set_component_state("ZelvarArm", inactive));
    }, 60s, "deactivation with garbage replies"), kCallTimeout + kCallSlack);
  const int stopped = LogLines::count("System successfully stopped!");
  EXPECT_EQ(1, stopped + LogLines::count("The robot could not be stopped"));
  if (stopped == 1) {
    EXPECT_EQ(1, robot->fresh_status().mode) << "a stop reported while the robot is not in IDLE";
  }

  // Activation fails as long as the robot answers garbage. It first waits for the call the plug-in's thread may
  // still have under way (the one deactivation left, which may itself have waited for the replies its procedure's
  // earlier attempts owe), then its own call fails.
  rclcpp_lifecycle::State active(kActive, "active");
  hardware_interface::return_type activated = hardware_interface::return_type::OK;
  const double activation = within([&] {activated = rm->set_component_state("ZelvarArm", active);}, 30s,
      "activation with garbage replies");
  EXPECT_GE(activation, kCallTimeout - 0.5);
  EXPECT_LE(activation, 2 * (kCallTimeout + kAttemptsAckWait) + kOwedRepliesWait + kCallSlack);
  EXPECT_EQ(hardware_interface::return_type::ERROR, activated);
  EXPECT_NE(kActive, component_state());
  EXPECT_EQ(1, LogLines::count("Could not enable robot."));
  EXPECT_EQ(1, LogLines::count("[zelvar::jmk::Robot::Enable] Failed to deliver the request"));

  // Proper replies again: activated, the arm moves and the digital outputs follow their commands.
  robot->garbage(false);
  within([&] {EXPECT_EQ(hardware_interface::return_type::OK, rm->set_component_state("ZelvarArm", active));}, 60s,
    "activation with proper replies");
  ASSERT_EQ(kActive, component_state());
  expect_moves();
  auto output = rm->claim_command_interface(output_key);
  for (const double level : {1.0, 0.0, 1.0}) {
    output.set_value(level);
    EXPECT_TRUE(wait_until([&] {
        cycles(20ms);
        const auto outputs = robot->status().outputs;
        return outputs.size() == 18 && outputs[3] == (level != 0.0 ? '1' : '0');
      }, 5s)) << "output 3 at " << level;
  }
  EXPECT_EQ(kActive, component_state());
  note("garbage replies case", seconds(Clock::now() - start));
}

TEST_F(PluginFaults, DeactivatedAndDestroyedWhileTheRobotIsPaused)
{
  expect_moves();
  loans_.clear();
  robot->process().Suspend();
  // The component still active with the robot silent (no read reported it). After the SDK's disconnection time
  // (about 1 s) deactivation skips the robot.
  std::this_thread::sleep_for(2000ms);
  rclcpp_lifecycle::State inactive(kInactive, "inactive");
  EXPECT_LT(within([&] {
      EXPECT_EQ(hardware_interface::return_type::OK, rm->set_component_state("ZelvarArm", inactive));
    }, 60s, "deactivation"), 5.0);
  EXPECT_EQ(kInactive, component_state());
  EXPECT_LT(within([] {
      delete rm;
      rm = nullptr;
    }, 30s, "destruction"), 5.0);
  robot->process().Resume();
}

}  // namespace
