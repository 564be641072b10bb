// Construction of the robot handle against the simulated robot: serial numbers, models, the version check, the
// robot information, malformed information, the lite instance, and what travels before a refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "robot_e2e.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The simulated model keeps its joint limits as floats, while the robot information holds doubles;
// widening each value is exact, so the two can be compared with plain equality.
std::vector<double> Widen(const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); }

// Happy path for a full instance: the serial number is normalised, the handle connects, and it
// sends exactly the version request (procedure 3) and then the information request (procedure 6).
// The test then checks every information field against the simulated model.
TEST(RobotConstruction, FullInstanceConnectsChecksVersionAndCompletesInformation)
{
  SimArm arm(ArmConfig("Tavin4-000123"));
  LogCapture capture;
  // '_' reads as '-' and spaces are dropped: the same robot and topics.
  const auto robot_handle = ConnectedRobot("Tavin4 _000123", {"127.0.0.1"}, true);
  Robot& robot = *robot_handle;
  // A full instance was asked for, and it counts as connected once construction returns.
  EXPECT_FALSE(robot.lite());
  EXPECT_TRUE(robot.connected());

  // Version first, then the information; nothing else was asked.
  EXPECT_EQ((std::vector<uint16_t>{3, 6}), arm.OpIds());

  // info() is read once into a copy, so each check below reads the same snapshot.
  const auto info = robot.info();
  const auto shape = arm.sim.Model().shape;
  EXPECT_EQ("Tavin4-000123", info.serial_number);
  EXPECT_EQ("Tavin4", info.model_name);
  EXPECT_EQ(arm.sim.Model().info_text, info.info_text);
  EXPECT_TRUE(info.info_flag);
  // Seven joints and no external axes, so the manipulator count and the total count are both 7.
  EXPECT_EQ(0u, info.DoF_e);
  EXPECT_EQ(7u, info.DoF_m);
  EXPECT_EQ(7u, info.DoF);
  // Three translational stiffness values followed by three rotational ones; Tavin10s below has
  // twice these.
  EXPECT_EQ((std::array<double, 6>{1e4, 1e4, 1e4, 1.5e3, 1.5e3, 1.5e3}), info.nominal_cartesian_stiffness);
  EXPECT_EQ((std::vector<double>{6000, 6000, 4200, 4200, 1500, 1500, 1500}), info.nominal_joint_stiffness);
  // Each limit block must equal the simulated shape value for value, in the same joint order.
  EXPECT_EQ(Widen(shape.position_lower), info.joint_position_lower);
  EXPECT_EQ(Widen(shape.position_upper), info.joint_position_upper);
  EXPECT_EQ(Widen(shape.velocity_limit), info.joint_velocity_limit);
  EXPECT_EQ(Widen(shape.torque_limit), info.joint_torque_limit);

  // Construction can return before the first states sample arrives. The test polls for up to 2 s
  // until q holds one entry per joint.
  ASSERT_TRUE(WaitUntil([&] { return robot.states().q.size() == 7; }, 2s));
  // With the verbose flag set, the banner and the completion line are each logged exactly once at
  // info level, and the lite warning never appears.
  EXPECT_EQ(1u, capture.Count("| | | | | | | | | |  Zelvar JMK v1.9.1  | | | | | | | | | |", spdlog::level::info));
  EXPECT_EQ(1u, capture.Count("[zelvar::jmk::Robot] Initialization complete", spdlog::level::info));
  EXPECT_EQ(0u, capture.Count("[zelvar::jmk::Robot] This lite instance has limited functionalities"));
}

// With the third argument false, the connection still succeeds, but neither the banner nor the
// completion line is logged.
TEST(RobotConstruction, QuietInstanceLogsNoBanner)
{
  SimArm arm(ArmConfig("Tavin10s-000123"));
  LogCapture capture;
  // Spaces inside the serial number are dropped, so this string normalises to the same robot as
  // the model's serial number.
  const auto robot_handle = ConnectedRobot("Tavin10s - 000 123", {}, false);
  Robot& robot = *robot_handle;
  EXPECT_EQ("Tavin10s-000123", robot.info().serial_number);
  EXPECT_EQ((std::array<double, 6>{2e4, 2e4, 2e4, 3e3, 3e3, 3e3}), robot.info().nominal_cartesian_stiffness);
  // No captured line starts with the banner's prefix, which rules out partial banners as well.
  EXPECT_EQ(0u, capture.StartingWith("| | |").size());
  EXPECT_EQ(0u, capture.Count("[zelvar::jmk::Robot] Initialization complete"));
}

TEST(RobotConstruction, RefusedSerialNumbersSendNothing)
{
  SimArm arm(ArmConfig("Tavin4-000123"));
  // format selects the expected exception: true for a malformed serial number (invalid_argument),
  // false for a well-formed one whose model part is unknown (logic_error).
  const struct {
    const char* serial;
    bool format;
    const char* text;
  } cases[] = {
      {"Tavin4-000-123", true, "[zelvar::jmk::Robot] Format of the provided robot serial number [Tavin4-000-123] is invalid"},
      {"Tavin4_000-123", true, "[zelvar::jmk::Robot] Format of the provided robot serial number [Tavin4_000-123] is invalid"},
      {"Tavin4000123", true, "[zelvar::jmk::Robot] Format of the provided robot serial number [Tavin4000123] is invalid"},
      {"", true, "[zelvar::jmk::Robot] Format of the provided robot serial number [] is invalid"},
      {"tavin4-000123", false, "[zelvar::jmk::Robot] Robot model [tavin4] is not supported"},
      {"Unknown-1", false, "[zelvar::jmk::Robot] Robot model [Unknown] is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    if (c.format) {
      // The Robot is built directly, not through ConnectedRobot, so the exception escapes from the
      // constructor itself.
      ExpectThrowText<std::invalid_argument>([&] { Robot r(c.serial, {}, false, false); }, c.text);
    } else {
      ExpectThrowText<std::logic_error>([&] { Robot r(c.serial, {}, false, false); }, c.text);
    }
  }
  // No participant reached the robot: no heartbeat, no request.
  const auto log = arm.sim.log().Snapshot();
  EXPECT_TRUE(log.heartbeats.empty());
  EXPECT_TRUE(log.op_requests.empty());
}

// Two ways the version step can fail. A mismatching server version gives logic_error, and a failed
// version request gives runtime_error. In both cases the information request is never sent.
TEST(RobotConstruction, ServerVersionMustMatchExactly)
{
  auto config = ArmConfig("Tavin4-000123");
  // Only a trailing space differs, which is still enough to be refused.
  config.server_version = "v1.9.1 ";
  SimArm arm(config);
  ExpectThrowText<std::logic_error>([] { (void)ConnectedRobot("Tavin4-000123"); },
                                    "[zelvar::jmk::Robot] Version of this client is incompatible with robot "
                                    "[Tavin4-000123]");
  // Connected first (heartbeats arrived, the last ones may still be in flight), asked the version, never the
  // information.
  EXPECT_TRUE(arm.sim.log().WaitFor([](const auto& data) { return !data.heartbeats.empty(); },
                                    std::chrono::milliseconds(2000)));
  // Only procedure 3 was requested; the refusal came before procedure 6.
  EXPECT_EQ((std::vector<uint16_t>{3}), arm.OpIds());

  // The log is cleared so that the next OpIds check shows only the second attempt.
  arm.sim.log().Clear();
  arm.sim.SetOpFault(3, ReplyFault{ReplyMode::kFailure});
  ExpectThrowText<std::runtime_error>([] { (void)ConnectedRobot("Tavin4-000123"); },
                                      "[zelvar::jmk::Robot] Failed to sync server version");
  EXPECT_EQ((std::vector<uint16_t>{3}), arm.OpIds());
}

TEST(RobotConstruction, NoRobotOnTheNetwork)
{
  auto config = ArmConfig("Tavin4-000123");
  // With streams off the sim publishes no states, so the handle never sees the robot and gives up
  // while connecting.
  config.start_streams = false;
  SimArm arm(config);
  try {
    Robot r("Tavin4-000123", {}, false, false);
    ADD_FAILURE() << "connected without states";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 checks that the message starts with the prefix; the rest after ". " is
    // not pinned.
    EXPECT_EQ(0u, std::string(e.what()).rfind("[zelvar::jmk::Robot] Failed to connect to [Tavin4-000123]. ", 0))
        << e.what();
  }
  // Nothing is requested before the connection succeeds, not even the version.
  EXPECT_TRUE(arm.sim.log().OpRequests().empty());
}

// The model name comes from the serial number. One model is refused only after the information
// arrives, a three-joint model is accepted, and a model with external axes gets an infinite
// stiffness for each external axis.
TEST(RobotConstruction, ModelsFromTheSerialNumber)
{
  {
    // Recognised, but refused once the information has arrived.
    SimArm arm(ArmConfig("BriselH-000123"));
    ExpectThrowText<std::logic_error>([] { (void)ConnectedRobot("BriselH-000123"); },
                                      "[zelvar::jmk::Robot] Unsupported robot model");
    // Both procedures were sent before the refusal, unlike the serial-number refusals above.
    EXPECT_EQ((std::vector<uint16_t>{3, 6}), arm.OpIds());
  }
  {
    SimArm arm(ArmConfig("Halvora-000123"));
    const auto robot_handle = ConnectedRobot("Halvora-000123", {}, false);
    Robot& robot = *robot_handle;
    const auto info = robot.info();
    EXPECT_EQ("Halvora", info.model_name);
    EXPECT_EQ(3u, info.DoF);
    EXPECT_EQ((std::vector<double>{6000, 6000, 6000}), info.nominal_joint_stiffness);
    // A three-joint model reports zero for the three rotational Cartesian stiffness values.
    EXPECT_EQ((std::array<double, 6>{1.5e4, 1.5e4, 1.5e4, 0, 0, 0}), info.nominal_cartesian_stiffness);
  }
  {
    // External axes come first and have no stiffness bound; the stiffness list holds one entry per joint.
    auto config = ArmConfig("BriselL-000123");
    config.external_axes = 2;
    SimArm arm(config);
    const auto robot_handle = ConnectedRobot("BriselL-000123", {}, false);
    Robot& robot = *robot_handle;
    const auto info = robot.info();
    EXPECT_EQ(2u, info.DoF_e);
    EXPECT_EQ(9u, info.DoF);
    // With 2 external axes the total is 2 + 7 = 9, and the two leading entries are infinite.
    EXPECT_EQ((std::vector<double>{kInf, kInf, 6000, 6000, 4200, 4200, 1500, 1500, 1500}),
              info.nominal_joint_stiffness);
  }
}

// Each handler for procedure 6 sends four integers and the float blocks upper, lower, velocity and
// torque of 7 joints each. That is 28 floats, at indices 0 to 27.
TEST(RobotConstruction, MalformedRobotInformationIsRefused)
{
  SimArm arm(ArmConfig("Tavin4-000123"));
  const auto shape = arm.sim.Model().shape;
  // zero_at names one float index to overwrite with zero. An index past the end, such as 99,
  // leaves every limit intact.
  const auto reply_with = [&](std::vector<int32_t> ints, size_t zero_at) {
    return [=](zelvar_sim::SimRobot&, const jmk_msgs::msg::RPCRequest&, jmk_msgs::msg::RPCReply& reply) {
      reply.string_container() = {"info"};
      reply.int_container() = ints;
      auto& f = reply.float_container();
      for (const auto* block : {&shape.position_upper, &shape.position_lower, &shape.velocity_limit, &shape.torque_limit}) {
        f.insert(f.end(), block->begin(), block->end());
      }
      if (zero_at < f.size()) {
        f[zero_at] = 0.0f;
      }
    };
  };
  const char* kLimits = "[zelvar::jmk::Robot] One or more robot joint limits received from server are invalid";
  const char* kNoInfo = "[zelvar::jmk::Robot] Failed to obtain robot information";

  // A zero torque limit of the last joint.
  arm.sim.SetOpHandler(6, reply_with({0, 7, 7, 1}, 27));
  // Index 27 is 3 * 7 + 6, the last entry of the torque block. A zero limit is a logic_error, not
  // a malformed reply.
  ExpectThrowText<std::logic_error>([] { (void)ConnectedRobot("Tavin4-000123"); }, kLimits);
  // Counts that do not add up, and limits that are too few for the count.
  arm.sim.SetOpHandler(6, reply_with({0, 7, 8, 1}, 99));
  // Here 8 is not 0 + 7. In the next case 1 + 7 adds up to 8, but 28 floats cannot fill four
  // blocks of 8 (32). Both are runtime_errors.
  ExpectThrowText<std::runtime_error>([] { (void)ConnectedRobot("Tavin4-000123"); }, kNoInfo);
  arm.sim.SetOpHandler(6, reply_with({1, 7, 8, 1}, 99));
  ExpectThrowText<std::runtime_error>([] { (void)ConnectedRobot("Tavin4-000123"); }, kNoInfo);
  // The robot refuses the request.
  arm.sim.ResetHandlers();
  arm.sim.SetOpFault(6, ReplyFault{ReplyMode::kFailure});
  ExpectThrowText<std::runtime_error>([] { (void)ConnectedRobot("Tavin4-000123"); }, kNoInfo);
}

// A lite instance runs beside a full one on the same robot. It fetches the version and the
// information like a full instance, reads the control mode, and reports default states. Its
// commands are refused, and it adds no heartbeat or motion traffic.
TEST(RobotConstruction, LiteInstanceBesideAFullOne)
{
  SimArm arm(ArmConfig("Tavin4-000123"));
  LogCapture capture;
  const auto full_handle = ConnectedRobot("Tavin4-000123", {}, false);
  Robot& full = *full_handle;
  // The log is cleared so that OpIds below reflects only the lite instance's construction.
  arm.sim.log().Clear();
  Robot lite("Tavin4-000123", {}, false, true);
  EXPECT_TRUE(lite.lite());
  EXPECT_EQ(1u, capture.Count("[zelvar::jmk::Robot] This lite instance has limited functionalities",
                              spdlog::level::warn));
  // Version and information, like a full instance.
  EXPECT_EQ((std::vector<uint16_t>{3, 6}), arm.OpIds());
  EXPECT_EQ(full.info().joint_position_upper, lite.info().joint_position_upper);
  EXPECT_EQ(full.info().nominal_joint_stiffness, lite.info().nominal_joint_stiffness);
  // It reads the control mode but never the data stream, and never counts as connected.
  arm.SetMode(6);
  // Only the control mode reaches the lite instance; the states below stay at their defaults.
  EXPECT_TRUE(WaitForMode(lite, 6));
  EXPECT_FALSE(lite.connected());
  const auto states = lite.states();
  EXPECT_TRUE(states.q.empty());
  EXPECT_TRUE(states.dtheta.empty());
  // tcp_pose is a fixed-size array, so "never filled" shows up as all zeros rather than as empty.
  EXPECT_EQ((std::array<double, 7>{}), states.tcp_pose);
  EXPECT_EQ(zelvar::jmk::OP_BOOTING, lite.operational_status());
  EXPECT_FALSE(lite.operational());
  EXPECT_TRUE(lite.stopped());
  EXPECT_TRUE(lite.estop_released());
  EXPECT_FALSE(lite.reached_timeliness_failure_limit());

  // Enable fails on the connection check (logic_error). SendJointPosition gets well-sized
  // arguments and fails on the operational status (runtime_error).
  ExpectThrowText<std::logic_error>([&] { lite.Enable(); }, "[zelvar::jmk::Robot::Enable] Robot is not connected");
  ExpectThrowText<std::runtime_error>(
      [&] { lite.SendJointPosition(std::vector<double>(7, 0.0), std::vector<double>(7, 0.0),
                                   std::vector<double>(7, 1.0), std::vector<double>(7, 1.0)); },
      "[zelvar::jmk::Robot::SendJointPosition] Robot is not operational: System booting");
  // Lite sends no heartbeat of its own: the rate stays that of the full instance (20 per second).
  const auto heartbeats_before = arm.sim.log().Heartbeats().size();
  std::this_thread::sleep_for(1s);
  // At 20 heartbeats a second, one second yields about 20. Allowing up to 23 leaves slack for
  // timing, while a second heartbeat source would push the count well past that.
  EXPECT_LE(arm.sim.log().Heartbeats().size() - heartbeats_before, 23u);
  EXPECT_EQ((std::vector<uint16_t>{3, 6}), arm.OpIds());
  EXPECT_TRUE(arm.sim.log().MotionCommands().empty());
}

}  // namespace
