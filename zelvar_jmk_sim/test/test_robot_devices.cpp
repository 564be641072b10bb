// Devices and the gripper against the simulated robot: the device list fetched once, the exact requests (commands
// in key order, clamped gripper values), the gripper moving at its commanded speed and being stopped, and the
// refusals that send nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "peripherals_e2e.hpp"
#include "zelvar/jmk/device.hpp"
#include "zelvar/jmk/gripper.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Device;
using zelvar::jmk::DeviceParamValue;
using zelvar::jmk::Gripper;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;

// Message prefixes; each test appends the method name and the rest of the expected text.
const std::string D = "[zelvar::jmk::Device::";
const std::string G = "[zelvar::jmk::Gripper::";
// The gripper's device name comes from the sim's default gripper configuration.
const std::string kGripper = zelvar_sim::GripperSimConfig().name;

// Fixture that adds an IO-Box device to the shared simulated robot. The box is not connected and
// has a float-list, a single-int and a string-list parameter. Every device starts disabled, and
// the log is cleared so that each test sees only its own requests.
class Devices : public PeripheralRobotTest
{
protected:
  void SetUp() override
  {
    PeripheralRobotTest::SetUp();
    world->sim().Modify([](zelvar_sim::RobotModel& m) {
      zelvar_sim::RobotModel::Device io;
      io.connected = false;
      zelvar_sim::RobotModel::DeviceParam gains;
      gains.floats = {1, 2, 3};
      zelvar_sim::RobotModel::DeviceParam channels;
      channels.ints = {8};
      zelvar_sim::RobotModel::DeviceParam labels;
      labels.strings = {"in", "out"};
      io.params = {{"gains", gains}, {"channels", channels}, {"labels", labels}};
      m.devices["IO-Box"] = io;
      // This loop also disables the gripper, so Gripper tests must enable it first.
      for (auto& [name, device] : m.devices) {
        device.enabled = false;
      }
    });
    world->sim().log().Clear();
  }
};

TEST_F(Devices, ListIsFetchedOnceAndNamesAreCheckedAgainstIt)
{
  Device device(*robot);
  // Constructing a Device sends only procedure 40, which fetches the device list once.
  EXPECT_EQ((std::vector<uint16_t>{40}), world->OpIds());
  EXPECT_EQ(device.list(), (std::vector<std::string>{"IO-Box", kGripper}));
  EXPECT_TRUE(device.exist("IO-Box"));
  // Names are matched case-sensitively against the fetched list.
  EXPECT_FALSE(device.exist("io-box"));

  // A device the robot gains later is unknown to this Device.
  world->sim().Modify([](zelvar_sim::RobotModel& m) { m.devices["Late"] = {}; });
  // The list is not refreshed, so a device added on the robot after construction stays unknown.
  EXPECT_FALSE(device.exist("Late"));
  world->sim().log().Clear();
  const std::string missing = "] The specified device [io-box] does not exist";
  // Each call that takes a name checks it against the cached list and throws before any request.
  // The empty OpIds at the end confirms that nothing was sent.
  ExpectThrowText<std::invalid_argument>([&] { device.enabled("io-box"); }, D + "enabled" + missing);
  ExpectThrowText<std::invalid_argument>([&] { device.connected("io-box"); }, D + "connected" + missing);
  ExpectThrowText<std::invalid_argument>([&] { device.params("io-box"); }, D + "params" + missing);
  ExpectThrowText<std::invalid_argument>([&] { device.Enable("io-box"); }, D + "Enable" + missing);
  ExpectThrowText<std::invalid_argument>([&] { device.Disable("io-box"); }, D + "Disable" + missing);
  ExpectThrowText<std::invalid_argument>([&] { device.Command("io-box", {}); }, D + "Command" + missing);
  EXPECT_TRUE(world->OpIds().empty());
  // The extra device is removed so that the shared model lists the same devices for later tests.
  world->sim().Modify([](zelvar_sim::RobotModel& m) { m.devices.erase("Late"); });
}

TEST_F(Devices, StatusParametersEnableAndCommand)
{
  Device device(*robot);
  EXPECT_FALSE(device.enabled("IO-Box"));
  EXPECT_FALSE(device.connected("IO-Box"));
  device.Enable("IO-Box");
  EXPECT_TRUE(device.enabled("IO-Box"));
  device.Disable("IO-Box");
  EXPECT_FALSE(device.enabled("IO-Box"));
  // Procedure 41 carries the name in long_string_arg and 1 for enable or 0 for disable.
  const auto toggles = world->Requests(41);
  ASSERT_EQ(toggles.size(), 2u);
  EXPECT_EQ(std::string(toggles[0].long_string_arg().c_str()), "IO-Box");
  EXPECT_EQ(toggles[0].int_args(), std::vector<int32_t>{1});
  EXPECT_EQ(toggles[1].int_args(), std::vector<int32_t>{0});
  // The status queries use procedure 45, which carries the name in string_args.
  EXPECT_EQ(world->Requests(45)[0].string_args(), std::vector<std::string>{"IO-Box"});

  const auto params = device.params("IO-Box");
  ASSERT_EQ(params.size(), 3u);
  // A float list comes back as vector<double>, a single int as int, and a string list unchanged.
  EXPECT_EQ(std::get<std::vector<double>>(params.at("gains")), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::get<int>(params.at("channels")), 8);
  EXPECT_EQ(std::get<std::vector<std::string>>(params.at("labels")), (std::vector<std::string>{"in", "out"}));

  device.Enable("IO-Box");
  world->sim().log().Clear();
  // Every slot carries an entry in both the int list and the float list, with the unused one set
  // to zero. The name has a type suffix, and the keys go in sorted order. Example: isInit true
  // gives int 1, mode gives 2, and targetWidth gives float 0.05.
  device.Command("IO-Box", {{"targetWidth", 0.05}, {"isInit", true}, {"mode", 2}});
  // An empty command still sends a request, with all three lists empty.
  device.Command("IO-Box", {});
  const auto commands = world->Requests(42);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(std::string(commands[0].long_string_arg().c_str()), "IO-Box");
  EXPECT_EQ(commands[0].int_args(), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(commands[0].float_args(), (std::vector<float>{0, 0, 0.05f}));
  EXPECT_EQ(commands[0].string_args(), (std::vector<std::string>{"isInit<bool>", "mode<int>", "targetWidth<double>"}));
  EXPECT_TRUE(commands[1].int_args().empty() && commands[1].float_args().empty() && commands[1].string_args().empty());
}

TEST_F(Devices, CommandValuesThatCannotTravelAsFloatsAreRefusedBeforeSending)
{
  Device device(*robot);
  device.Enable("IO-Box");
  world->sim().log().Clear();
  const std::string text = D + "Command] Input parameter [commands] contains value outside the valid range";
  // NaN, both infinities and 1e39 (beyond the largest float) cannot be carried in the float list.
  // Each one is refused before any request is sent.
  for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e39}) {
    ExpectThrowText<std::invalid_argument>([&] { device.Command("IO-Box", {{"isInit", true}, {"targetWidth", bad}}); },
                                           text);
  }
  EXPECT_TRUE(world->OpIds().empty());
}

// Failure replies produce different messages. The status reads report "No reply", the writes
// report "Failed to deliver", and a parameter read that fails on every name gives an empty map. A
// device list that never arrives makes construction throw after at least 5.5 s.
TEST_F(Devices, RefusedRequests)
{
  Device device(*robot);
  world->sim().SetOpFault(45, ReplyFault(ReplyMode::kFailure, 2));
  ExpectThrowText<std::runtime_error>([&] { device.enabled("IO-Box"); }, D + "enabled] No reply from the robot");
  ExpectThrowText<std::runtime_error>([&] { device.connected("IO-Box"); }, D + "connected] No reply from the robot");
  world->sim().SetOpFault(41, ReplyFault(ReplyMode::kFailure, 2));
  ExpectThrowText<std::runtime_error>([&] { device.Enable("IO-Box"); }, D + "Enable] Failed to deliver the request");
  ExpectThrowText<std::runtime_error>([&] { device.Disable("IO-Box"); }, D + "Disable] Failed to deliver the request");
  ExpectThrowText<std::runtime_error>([&] { device.Command("IO-Box", {{"x", 1}}); },
                                      D + "Command] Failed to deliver the request");  // not enabled
  world->sim().SetOpFault(43, ReplyFault(ReplyMode::kFailure, 1));
  ExpectThrowText<std::runtime_error>([&] { device.params("IO-Box"); }, D + "params] Failed to deliver the request");
  // Every parameter refused: an empty map, no exception.
  world->sim().SetOpFault(44, ReplyFault(ReplyMode::kFailure));
  // The parameter names come from procedure 43, but each value fetch (44) fails, so every entry is
  // skipped rather than thrown.
  EXPECT_TRUE(device.params("IO-Box").empty());
  world->sim().ClearFaults();

  world->sim().SetOpFault(40, ReplyFault(ReplyMode::kNoReply));
  const auto start = Clock::now();
  ExpectThrowText<std::runtime_error>([] { Device unreachable(*robot); },
                                      "[zelvar::jmk::Device] Failed to initialize device list");
  // The constructor waits at least 5.5 s for the list before throwing.
  EXPECT_GE(Seconds(Clock::now() - start), 5.5);
}

// Adds a Gripper built on the shared robot after the device setup. It is destroyed in TearDown so
// that the next test starts with a new one.
class Grippers : public Devices
{
protected:
  void SetUp() override
  {
    Devices::SetUp();
    gripper = std::make_unique<Gripper>(*robot);
  }
  void TearDown() override { gripper.reset(); }

  // The command requests (procedure 42) received, as name -> float or int value per slot.
  std::vector<std::map<std::string, double>> Commands()
  {
    // Maps each slot name to its float value if the name contains "<double>", and to its int value
    // otherwise. Example: a grasp gives {"targetForce<double>": 5.0001}.
    std::vector<std::map<std::string, double>> out;
    for (const auto& r : world->Requests(42)) {
      std::map<std::string, double> slots;
      for (size_t i = 0; i < r.string_args().size(); ++i) {
        const std::string& s = r.string_args()[i];
        slots[s] = s.find("<double>") != std::string::npos ? r.float_args()[i] : r.int_args()[i];
      }
      out.push_back(slots);
    }
    return out;
  }

  std::unique_ptr<Gripper> gripper;
};

TEST_F(Grippers, EnableCachesTheLimits)
{
  // Before Enable the cached limits are empty, so the name is blank.
  EXPECT_EQ(gripper->params().name, "");
  gripper->Enable(kGripper);
  const auto p = gripper->params();
  EXPECT_EQ(p.name, kGripper);
  EXPECT_EQ(p.min_width, 0.0);
  // The limits travel as floats, so the cached doubles equal the widened floats, not 0.1 or 0.01.
  EXPECT_EQ(p.max_width, static_cast<double>(0.1f));
  EXPECT_EQ(p.min_vel, static_cast<double>(0.01f));
  EXPECT_EQ(p.max_force, 40.0);
  EXPECT_TRUE(world->sim().Model().devices.at(kGripper).enabled);

  const std::string busy = G + "Enable] Gripper [" + kGripper +
                           "] is currently enabled and needs to be disabled before another gripper can be enabled";
  // While one gripper is enabled, any Enable is refused, even of the same gripper or of a device
  // that is not a gripper.
  ExpectThrowText<std::logic_error>([&] { gripper->Enable(kGripper); }, busy);
  ExpectThrowText<std::logic_error>([&] { gripper->Enable("IO-Box"); }, busy);

  gripper->Disable();
  // Disable clears the cached limits back to zero, as well as disabling the device on the robot.
  EXPECT_EQ(gripper->params().name, "");
  EXPECT_EQ(gripper->params().max_width, 0.0);
  EXPECT_FALSE(world->sim().Model().devices.at(kGripper).enabled);
  ExpectThrowText<std::logic_error>([&] { gripper->Move(0.05, 0.1, 10); }, G + "Move] No gripper enabled");
  ExpectThrowText<std::logic_error>([&] { gripper->Disable(); }, G + "Disable] No gripper enabled");
  ExpectThrowText<std::invalid_argument>([&] { gripper->Enable("Nothing"); },
                                         G + "Enable] The specified gripper [Nothing] does not exist");
}

TEST_F(Grippers, LimitsThatAreNotDoublesLeaveTheGripperEnabled)
{
  // maxForce is sent as an int instead of a float, so parsing fails after the earlier limits were
  // stored. The gripper stays enabled, and Disable still works.
  world->sim().Modify([](zelvar_sim::RobotModel& m) {
    for (auto& [name, param] : m.devices.at(kGripper).params) {
      if (name == "maxForce") {
        param.floats.clear();
        param.ints = {40};
      }
    }
  });
  ExpectThrowText<std::runtime_error>([&] { gripper->Enable(kGripper); },
                                      G + "Enable] Failed to parse gripper parameters");
  EXPECT_EQ(gripper->params().max_width, static_cast<double>(0.1f));  // stored before maxForce
  EXPECT_EQ(gripper->params().min_force, 0.0);
  EXPECT_NO_THROW(gripper->Disable());
  // The float form is restored so that later tests parse the limits again.
  world->sim().Modify([](zelvar_sim::RobotModel& m) {
    for (auto& [name, param] : m.devices.at(kGripper).params) {
      if (name == "maxForce") {
        param.ints.clear();
        param.floats = {40.0f};
      }
    }
  });
}

TEST_F(Grippers, LimitsThatAreNotFiniteAreRefused)
{
  // minVel is the last limit read (a stop sends it on as its velocity), so everything else is cached when it is
  // refused.
  const auto set_min_vel = [this](float value) {
    world->sim().Modify([value](zelvar_sim::RobotModel& m) {
      for (auto& [name, param] : m.devices.at(kGripper).params) {
        if (name == "minVel") {
          param.floats = {value};
        }
      }
    });
  };
  // NaN in minVel is refused. max_vel is already cached, but min_vel stays zero.
  set_min_vel(std::nanf(""));
  ExpectThrowText<std::runtime_error>([&] { gripper->Enable(kGripper); },
                                      G + "Enable] Failed to parse gripper parameters");
  EXPECT_EQ(gripper->params().max_vel, static_cast<double>(0.2f));
  EXPECT_EQ(gripper->params().min_vel, 0.0);
  EXPECT_NO_THROW(gripper->Disable());
  // The configured minVel is put back for the shared model.
  set_min_vel(zelvar_sim::GripperSimConfig().min_vel);
}

TEST_F(Grippers, CommandsBeforeEnableSendNothing)
{
  ExpectThrowText<std::logic_error>([&] { gripper->Init(); }, G + "Init] No gripper enabled");
  ExpectThrowText<std::logic_error>([&] { gripper->Grasp(10); }, G + "Grasp] No gripper enabled");
  ExpectThrowText<std::logic_error>([&] { gripper->Stop(); }, G + "Stop] No gripper enabled");
  // Commands before Enable throw before any request, leaving only the construction's device list.
  EXPECT_EQ((std::vector<uint16_t>{40}), world->OpIds());  // the construction's device list only
}

TEST_F(Grippers, MoveIsClampedAndTheWidthFollowsAtTheCommandedSpeed)
{
  gripper->Enable(kGripper);
  gripper->Init();
  EXPECT_TRUE(world->peripherals.GripperInitialised());
  world->sim().log().Clear();

  // Clamped 1e-4 inside the limits, sent in key order.
  gripper->Move(0.1, 0.2, 40);
  gripper->Move(0.0, 0.05, 5);
  auto sent = world->Requests(42);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].string_args(), (std::vector<std::string>{"targetForce<double>", "targetVel<double>", "targetWidth<double>"}));
  EXPECT_EQ(sent[0].float_args(), (std::vector<float>{39.9999f, static_cast<float>(0.2f - 1e-4), static_cast<float>(0.1f - 1e-4)}));
  EXPECT_EQ(sent[1].float_args(), (std::vector<float>{5.0001f, 0.05f, static_cast<float>(0.0 + 1e-4)}));

  // Closing from about 0.1 to 0.0001 at 0.05 m/s takes about 2 s; halfway it is moving and in between.
  ASSERT_TRUE(WaitUntil([&] { return gripper->states().is_moving; }, 2s));
  std::this_thread::sleep_for(500ms);
  const auto mid = gripper->states();
  EXPECT_TRUE(mid.is_moving);
  EXPECT_GT(mid.width, 0.02);
  EXPECT_LT(mid.width, 0.09);

  // Stop holds the width reported at that moment at the lowest velocity.
  gripper->Stop();
  const auto stop = Commands().back();
  ASSERT_EQ(stop.size(), 2u);
  EXPECT_NEAR(stop.at("targetWidth<double>"), mid.width, 0.03);
  EXPECT_FLOAT_EQ(static_cast<float>(stop.at("targetVel<double>")), static_cast<float>(0.01f + 1e-4));
  ASSERT_TRUE(WaitUntil([&] { return !gripper->states().is_moving; }, 2s));
  // Once motion ends, the width must stay still for 200 ms and sit within 1 mm of the width Stop
  // sent.
  const double held = gripper->states().width;
  std::this_thread::sleep_for(200ms);
  EXPECT_NEAR(gripper->states().width, held, 1e-6);
  EXPECT_NEAR(held, stop.at("targetWidth<double>"), 1e-3);
}

TEST_F(Grippers, GraspAndRefusedValues)
{
  gripper->Enable(kGripper);
  world->sim().log().Clear();
  // Grasp sends only a force, clamped the same way, so 5 becomes 5.0001.
  gripper->Grasp(5);
  EXPECT_EQ(Commands().back(), (std::map<std::string, double>{{"targetForce<double>", 5.0001f}}));
  // The jaws close on the simulated object, so the width settles at the object's width while the
  // force builds.
  ASSERT_TRUE(WaitUntil([&] { return gripper->states().force > 4.9; }, 5s));
  EXPECT_NEAR(gripper->states().width, zelvar_sim::GripperSimConfig().object_width, 1e-4);

  world->sim().log().Clear();
  const double nan = std::nan("");
  // Out-of-range values are refused, not clamped: a width just above 0.1f, a velocity of 0.3
  // against 0.2f, NaN, and an infinite force.
  ExpectThrowText<std::invalid_argument>([&] { gripper->Move(0.1000001, 0.1, 10); },
                                         G + "Move] Input parameter [width] is outside the valid range");
  ExpectThrowText<std::invalid_argument>([&] { gripper->Move(0.05, 0.3, 50); },
                                         G + "Move] Input parameter [velocity] is outside the valid range");
  ExpectThrowText<std::invalid_argument>([&] { gripper->Move(nan, 0.1, 10); },
                                         G + "Move] Input parameter [width] is outside the valid range");
  ExpectThrowText<std::invalid_argument>([&] { gripper->Move(0.05, 0.1, INFINITY); },
                                         G + "Move] Input parameter [force_limit] is outside the valid range");
  ExpectThrowText<std::invalid_argument>([&] { gripper->Grasp(nan); },
                                         G + "Grasp] Input parameter [force] is outside the valid range");
  EXPECT_TRUE(world->OpIds().empty());

  // The device refuses while disabled on the robot's side: the request was not delivered.
  world->sim().Modify([](zelvar_sim::RobotModel& m) { m.devices.at(kGripper).enabled = false; });
  ExpectThrowText<std::runtime_error>([&] { gripper->Init(); }, G + "Init] Failed to deliver the request");
}

TEST_F(Grippers, StatesPrintAsABlock)
{
  std::ostringstream out;
  // The fields are width, force and is_moving, printed as a block with three fixed decimals. The
  // stream keeps that precision and the fixed flag afterwards.
  out << zelvar::jmk::GripperStates{0.05, 12.5, true};
  EXPECT_EQ(out.str(), "{\n\"width\": 0.050, \n\"force\": 12.500, \n\"is_moving\": 1\n}");
  EXPECT_EQ(out.precision(), 3);
  EXPECT_TRUE(out.flags() & std::ios::fixed);
  // Live states come from the real-time states.
  EXPECT_NEAR(gripper->states().width, world->peripherals.GripperWidth(), 1e-3);
}

// Stop needs a width from states. On a lite robot with streams off, Enable works but Stop is
// refused until the first sample. The stop then sends the sim's start width as targetWidth, which
// is the second float slot after targetVel.
TEST(GripperBeforeStates, StopIsRefusedUntilTheFirstStatesSample)
{
  zelvar_sim::SimConfig config = ArmConfig("Tavin4-000888", true);
  config.start_streams = false;
  SimRobotWithPeripherals world(config);
  zelvar::jmk::Robot lite("Tavin4-000888", {"127.0.0.1"}, false, true);
  Gripper gripper(lite);
  gripper.Enable(kGripper);
  world.sim().log().Clear();
  EXPECT_EQ(gripper.states().width, 0.0);
  ExpectThrowText<std::runtime_error>([&] { gripper.Stop(); },
                                      G + "Stop] No gripper states received from the robot yet");
  EXPECT_TRUE(world.Requests(42).empty());

  world.sim().ResumeStreams();
  ASSERT_TRUE(WaitUntil([&] { return gripper.states().width > 0.0; }, 3s));
  EXPECT_NO_THROW(gripper.Stop());
  ASSERT_EQ(world.Requests(42).size(), 1u);
  EXPECT_NEAR(world.Requests(42)[0].float_args()[1], zelvar_sim::GripperSimConfig().start_width, 1e-6);
}

}  // namespace
