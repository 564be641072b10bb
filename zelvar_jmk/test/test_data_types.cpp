// Name tables, constants and record defaults of the SDK's data vocabulary.
#include <gtest/gtest.h>

#include <type_traits>

#include "jmk_constants.hpp"
#include "qor_types.hpp"
#include "zelvar/jmk/data.hpp"

namespace {

using namespace zelvar::jmk;

// The name tables are indexed directly by the enum's value, so each text's position must match its
// enumerator, and inserting an enumerator without its name shifts every later text.
TEST(NameTables, ModeAndOperationalStatusTexts)
{
  EXPECT_EQ(kOpStatusNames[OP_NOT_ENABLED], "Not enabled");
  EXPECT_EQ(kOpStatusNames[OP_IN_AUTO_MODE], "In regular Auto mode");
  EXPECT_EQ(kOpStatusNames[OP_UNKNOWN], "Unknown status");
  EXPECT_EQ(kModeNames[UNKNOWN], "UNKNOWN");
  EXPECT_EQ(kModeNames[NRT_SUPER_PRIMITIVE], "NRT_SUPER_PRIMITIVE");
  EXPECT_EQ(kModeNames[NRT_JOINT_POSITION], "NRT_JOINT_POSITION");
}

TEST(NameTables, ExtCtrlModeExtendsModeNames)
{
  // The extended table must be exactly one entry longer, and the loop pins every shared entry
  // index by index, so a name added to kModeNames needs the same entry in
  // qor::ExtCtrlModeTypeName.
  ASSERT_EQ(qor::ExtCtrlModeTypeName.size(), kModeNames.size() + 1);
  for (size_t i = 0; i < kModeNames.size(); ++i) {
    EXPECT_EQ(qor::ExtCtrlModeTypeName[i], kModeNames[i]) << i;
  }
  EXPECT_EQ(qor::ExtCtrlModeTypeName[static_cast<int>(qor::ExtCtrlMode::AUTO_RECOVERY)], "AUTO_RECOVERY");
}

TEST(NameTables, SafetyBoardStateNamesOnlyForListedValues)
{
  using qor::SafetyBoardState;
  // This table is a map with eleven keys. at() throws std::out_of_range for any value that is not
  // a key, so the cast values on the next lines pass only because they are listed.
  EXPECT_EQ(qor::SafetyBoardStateName.size(), 11u);
  EXPECT_EQ(qor::SafetyBoardStateName.at(SafetyBoardState::UNKNOWN), "UNKNOWN");
  EXPECT_EQ(qor::SafetyBoardStateName.at(static_cast<SafetyBoardState>(-1)), "UNKNOWN");
  EXPECT_EQ(qor::SafetyBoardStateName.at(static_cast<SafetyBoardState>(136)), "CAT_2_STOP");
  // Raw values outside the table are probed with count(), which returns 0 instead of throwing.
  for (int v : {1, 2, 3, 4, 5, 6, 7, 11, 13, 137, 255}) {
    EXPECT_EQ(qor::SafetyBoardStateName.count(static_cast<SafetyBoardState>(v)), 0u) << v;
  }
  // Ordered by value.
  EXPECT_EQ(qor::SafetyBoardStateName.begin()->first, SafetyBoardState::UNKNOWN);
  // A map iterates in ascending key order, so these two lines pin the smallest and the largest
  // listed state.
  EXPECT_EQ(qor::SafetyBoardStateName.rbegin()->first, SafetyBoardState::CAT_2_STOP);
}

TEST(NameTables, SystemStateNames)
{
  using qor::SystemState;
  // The table has nineteen entries and none for the value 19. The values checked here, 4, 5, 8, 15
  // and 18, all carry the EXTERNAL_AUTO suffix.
  EXPECT_EQ(qor::SystemStateName.size(), 19u);
  EXPECT_EQ(qor::SystemStateName.at(static_cast<SystemState>(4)), "STOPPED_EXTERNAL_AUTO");
  EXPECT_EQ(qor::SystemStateName.at(static_cast<SystemState>(5)), "WORKING_EXTERNAL_AUTO");
  EXPECT_EQ(qor::SystemStateName.at(static_cast<SystemState>(8)), "REWIND_EXTERNAL_AUTO");
  EXPECT_EQ(qor::SystemStateName.at(static_cast<SystemState>(15)), "FAULT_EXTERNAL_AUTO");
  EXPECT_EQ(qor::SystemStateName.at(static_cast<SystemState>(18)), "RECOVERY_EXTERNAL_AUTO");
  EXPECT_EQ(qor::SystemStateName.count(static_cast<SystemState>(19)), 0u);
}

TEST(Constants, ValuesAndStiffnessRows)
{
  EXPECT_EQ(kCartDoF, 6u);
  EXPECT_EQ(kSerialJointDoF, 7u);
  EXPECT_EQ(kPoseSize, 7u);
  EXPECT_EQ(kIOPorts, 18u);
  EXPECT_EQ(kMaxExtAxes, 6u);
  EXPECT_EQ(zelvar::jmk_impl::kJMKVersion, "v1.9.1");
  // Tables are compared element by element as vectors, so both robots share the same seven values.
  // kNominalKqHalvora only has its length checked: three entries, not seven.
  EXPECT_EQ(kNominalKqDravo, kNominalKqTavin4);
  EXPECT_EQ(kNominalKqTavin4, (std::vector<double>{6000, 6000, 4200, 4200, 1500, 1500, 1500}));
  EXPECT_EQ(kNominalKqTavin10, (std::vector<double>{12000, 12000, 10000, 10000, 5000, 5000, 5000}));
  EXPECT_EQ(kNominalKqHalvora.size(), 3u);
}

TEST(Records, DefaultsAreZeroAndEmpty)
{
  // A const object declared without an initializer compiles only if the type is
  // const-default-constructible, so these zeros come from the type's own defaults.
  const GripperStates g;
  EXPECT_EQ(g.width, 0.0);
  EXPECT_EQ(g.force, 0.0);
  EXPECT_FALSE(g.is_moving);

  // The braces value-initialize, so any member without a default initializer also starts at zero
  // here.
  const RobotStates s{};
  EXPECT_EQ(s.timestamp.first, 0);
  EXPECT_EQ(s.timestamp.second, 0u);
  EXPECT_TRUE(s.q.empty());
  EXPECT_TRUE(s.temperature.empty());
  // If tcp_pose were an empty container, this loop would check nothing.
  for (double v : s.tcp_pose) EXPECT_EQ(v, 0.0);
  for (double v : s.ext_wrench_in_world_raw) EXPECT_EQ(v, 0.0);

  const PlanInfo p;
  EXPECT_TRUE(p.text_1.empty());
  EXPECT_EQ(p.number, 0.0);
  EXPECT_FALSE(p.flag);

  const RobotInfo info;
  EXPECT_EQ(info.DoF, 0u);
  EXPECT_FALSE(info.info_flag);
}

TEST(Records, VariantAlternativeOrder)
{
  // index() is the zero-based position of the held alternative, so these lines pin the order of
  // each variant's type list.
  EXPECT_EQ(ParamValue(JPos{}).index(), 3u);
  EXPECT_EQ(ParamValue(Coord{}).index(), 4u);
  EXPECT_EQ(ParamValue(std::vector<Coord>{}).index(), 9u);
  EXPECT_EQ(DeviceCommandValue(true).index(), 0u);
  EXPECT_EQ(DeviceCommandValue(2.0).index(), 2u);
  EXPECT_EQ(DeviceParamValue(std::vector<std::string>{}).index(), 4u);
  // These static_asserts stop the build rather than fail the test.
  static_assert(sizeof(Mode) == sizeof(int) && sizeof(OperationalStatus) == sizeof(int), "int-sized enums");
  static_assert(std::is_same_v<std::underlying_type_t<qor::SafetyBoardState>, int>, "int-sized enum");
}

}  // namespace
