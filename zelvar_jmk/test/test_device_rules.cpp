// Device command encoding and the gripper's checks, clamping and parameter cache.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_rules.hpp"

namespace {

using namespace zelvar::jmk;
using namespace zelvar::jmk_impl;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// These bounds are used by every gripper test: width 0 to 0.1, velocity 0.01 to 0.2 and force 5 to
// 40.
GripperParams Limits()
{
  GripperParams p;
  p.name = "Grip";
  p.min_width = 0;
  p.max_width = 0.1;
  p.min_vel = 0.01;
  p.max_vel = 0.2;
  p.min_force = 5;
  p.max_force = 40;
  return p;
}

// A missing key makes at() throw std::out_of_range, and a non-double entry makes std::get throw
// std::bad_variant_access. gtest reports either one as an uncaught exception in the calling test.
double DoubleOf(const std::map<std::string, DeviceCommandValue>& m, const std::string& key)
{
  return std::get<double>(m.at(key));
}

TEST(DeviceRules, CommandsAreEncodedOneSlotPerEntryInKeyOrder)
{
  // The map orders entries by key, so the slots come out as isInit, mode, targetWidth. Each entry
  // fills one slot in all three lists: a bool or int goes to ints with 0.0f in floats, and a
  // double goes to floats with 0 in ints. For example, isInit=true gives 1, 0.0f and
  // "isInit<bool>".
  const DeviceCommandLists lists = EncodeDeviceCommands({{"targetWidth", 0.05}, {"isInit", true}, {"mode", 2}});
  EXPECT_EQ(lists.ints, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(lists.floats, (std::vector<float>{0.0f, 0.0f, 0.05f}));
  EXPECT_EQ(lists.strings, (std::vector<std::string>{"isInit<bool>", "mode<int>", "targetWidth<double>"}));

  // An empty map gives three empty lists, not an error.
  const DeviceCommandLists empty = EncodeDeviceCommands({});
  EXPECT_TRUE(empty.ints.empty() && empty.floats.empty() && empty.strings.empty());

  // A false value travels as 0 in the ints list.
  EXPECT_EQ(EncodeDeviceCommands({{"off", false}}).ints, std::vector<int>{0});
}

TEST(DeviceRules, CommandValuesThatCannotTravelAsFloatsAreRefused)
{
  const std::string text =
      "[zelvar::jmk::Device::Command] Input parameter [commands] contains value outside the valid range";
  struct Case
  {
    const char* what;
    double value;
  };
  // 1e39 is a finite double but exceeds the largest float (about 3.4e38), so the range is checked
  // against float, not double.
  const Case refused[] = {
      {"NaN", kNaN}, {"+inf", kInf}, {"-inf", -kInf}, {"beyond float", 1e39}, {"beyond float, negative", -1e300},
  };
  for (const Case& c : refused) {
    // The bad entry is not the first one: nothing of the map may come back encoded.
    try {
      EncodeDeviceCommands({{"a", true}, {"targetWidth", c.value}, {"z", 1}});
      ADD_FAILURE() << c.what << ": encoded";
    } catch (const std::invalid_argument& e) {
      // Every refused value gives the same message, which names neither the key nor the value.
      EXPECT_EQ(std::string(e.what()), text) << c.what;
    }
  }
  // The float range's own ends and the smallest values still travel.
  const float max = std::numeric_limits<float>::max();
  const DeviceCommandLists edges = EncodeDeviceCommands(
      {{"hi", static_cast<double>(max)}, {"lo", -static_cast<double>(max)}, {"tiny", 1e-300}});
  // 1e-300 is accepted but underflows to 0.0f when narrowed. The three keys sort as hi, lo, tiny.
  EXPECT_EQ(edges.floats, (std::vector<float>{max, -max, 0.0f}));
}

TEST(DeviceRules, GripperValuesAreCheckedAndClampedInsideTheLimits)
{
  const GripperParams p = Limits();
  // Each argument sits exactly on its upper limit here.
  auto move = GripperMoveCommands(p, 0.1, 0.2, 40);
  ASSERT_EQ(move.size(), 3u);
  EXPECT_EQ(move.begin()->first, "targetForce");  // wire order: targetForce, targetVel, targetWidth
  // A value on a limit is pulled 0.0001 inside it: 40 becomes 39.9999, 0.2 becomes 0.1999 and 0.1
  // becomes 0.0999.
  EXPECT_DOUBLE_EQ(DoubleOf(move, "targetForce"), 39.9999);
  EXPECT_DOUBLE_EQ(DoubleOf(move, "targetVel"), 0.1999);
  EXPECT_DOUBLE_EQ(DoubleOf(move, "targetWidth"), 0.0999);
  EXPECT_EQ(EncodeDeviceCommands(move).floats, (std::vector<float>{39.9999f, 0.1999f, 0.0999f}));

  // Width and force on their lower limits become 0.0001 and 5.0001, while velocity 0.05, strictly
  // inside, passes unchanged.
  move = GripperMoveCommands(p, 0.0, 0.05, 5);
  EXPECT_DOUBLE_EQ(DoubleOf(move, "targetWidth"), 0.0001);
  EXPECT_DOUBLE_EQ(DoubleOf(move, "targetVel"), 0.05);
  EXPECT_DOUBLE_EQ(DoubleOf(move, "targetForce"), 5.0001);

  EXPECT_DOUBLE_EQ(DoubleOf(GripperGraspCommands(p, 5), "targetForce"), 5.0001);
  // A grasp sends only targetForce.
  EXPECT_EQ(GripperGraspCommands(p, 20).size(), 1u);

  struct Refusal
  {
    const char* what;
    std::function<void()> call;
    std::string text;
  };
  const std::string M = "[zelvar::jmk::Gripper::Move] Input parameter [";
  const std::string G = "[zelvar::jmk::Gripper::Grasp] Input parameter [force] is outside the valid range";
  // A value outside the closed limits is refused, while one exactly on a limit is clamped, so
  // 0.1000001 fails where 0.1 passed above. In "velocity before force" both velocity 0.3 and force
  // 50 are out of range and the velocity message wins, which fixes the check order.
  const std::vector<Refusal> refusals = {
      {"width just above", [&] { GripperMoveCommands(p, 0.1000001, 0.1, 10); }, M + "width] is outside the valid range"},
      {"velocity before force", [&] { GripperMoveCommands(p, 0.05, 0.3, 50); }, M + "velocity] is outside the valid range"},
      {"force", [&] { GripperMoveCommands(p, 0.05, 0.1, 4.99); }, M + "force_limit] is outside the valid range"},
      // NaN and infinities never reach the clamp, which would turn NaN into a full close.
      {"NaN width", [&] { GripperMoveCommands(p, kNaN, 0.1, 10); }, M + "width] is outside the valid range"},
      {"-inf width", [&] { GripperMoveCommands(p, -kInf, 0.1, 10); }, M + "width] is outside the valid range"},
      {"NaN velocity", [&] { GripperMoveCommands(p, 0.05, kNaN, 10); }, M + "velocity] is outside the valid range"},
      {"NaN force limit", [&] { GripperMoveCommands(p, 0.05, 0.1, kNaN); }, M + "force_limit] is outside the valid range"},
      {"grasp below", [&] { GripperGraspCommands(p, 4.9); }, G},
      {"grasp NaN", [&] { GripperGraspCommands(p, kNaN); }, G},
      {"grasp infinite", [&] { GripperGraspCommands(p, kInf); }, G},
  };
  // Each refusal must throw std::invalid_argument with its exact text. Any other exception type
  // escapes the catch and fails the test.
  for (const auto& r : refusals) {
    try {
      r.call();
      ADD_FAILURE() << r.what << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), r.text) << r.what;
    }
  }
}

TEST(DeviceRules, GripperInitAndStopCommands)
{
  const auto init = GripperInitCommands();
  ASSERT_EQ(init.size(), 1u);
  // Init is a single bool entry, isInit = true.
  EXPECT_EQ(std::get<bool>(init.at("isInit")), true);

  // A stop sends the velocity just inside the lower limit, 0.01 + 0.0001 = 0.0101, and returns the
  // given width 0.042 unchanged.
  const auto stop = GripperStopCommands(Limits(), 0.042);
  ASSERT_EQ(stop.size(), 2u);
  EXPECT_EQ(stop.begin()->first, "targetVel");
  EXPECT_DOUBLE_EQ(DoubleOf(stop, "targetVel"), 0.0101);
  EXPECT_DOUBLE_EQ(DoubleOf(stop, "targetWidth"), 0.042);
}

TEST(DeviceRules, GripperParametersAreTakenAsDoublesInAFixedOrder)
{
  // A string under another key does not make the parse fail.
  std::map<std::string, DeviceParamValue> device = {{"minWidth", 0.0}, {"maxWidth", 0.1}, {"minVel", 0.01},
                                                    {"maxVel", 0.2},   {"minForce", 5.0}, {"maxForce", 40.0},
                                                    {"serial", std::string("G-1")}};
  GripperParams p;
  FillGripperParams(device, p);
  EXPECT_EQ(p.max_width, 0.1);
  EXPECT_EQ(p.min_vel, 0.01);
  EXPECT_EQ(p.max_force, 40.0);

  // maxForce as an int: maxWidth and minWidth were stored before the failure, nothing after.
  device["maxForce"] = 40;
  GripperParams partial;
  try {
    FillGripperParams(device, partial);
    ADD_FAILURE() << "parsed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "[zelvar::jmk::Gripper::Enable] Failed to parse gripper parameters");
  }
  EXPECT_EQ(partial.max_width, 0.1);
  EXPECT_EQ(partial.min_width, 0.0);
  // Fields are written into the target as each key is read, so after a failure it mixes read
  // limits with defaults.
  EXPECT_EQ(partial.min_force, 0.0);

  device["maxForce"] = 40.0;
  device.erase("minVel");
  // A missing key fails the same way as a wrong type.
  EXPECT_THROW(FillGripperParams(device, partial), std::runtime_error);

  // A limit that is not finite bounds nothing (a stop would send a NaN velocity): refused like a missing one.
  device["minVel"] = 0.01;
  for (const double bad : {kNaN, kInf, -kInf}) {
    for (const char* name : {"maxWidth", "minVel"}) {
      // Each case copies the valid map and breaks only one key, so any failure comes from that
      // key.
      auto broken = device;
      broken[name] = bad;
      GripperParams q;
      EXPECT_THROW(FillGripperParams(broken, q), std::runtime_error) << name << " = " << bad;
    }
  }
  // With minVel restored, the same map parses again without error, even into the partly filled
  // object.
  EXPECT_NO_THROW(FillGripperParams(device, partial));
}

}  // namespace
