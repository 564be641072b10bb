// Decoding of remote-procedure replies: well-formed replies fill the outputs, malformed ones (short containers,
// negative or inconsistent counts, unparsable numbers) give Fault and leave every output untouched.
#include <gtest/gtest.h>

#include <limits>

#include "rpc_decoders.hpp"

namespace {

using namespace zelvar::jmk_impl;
using zelvar::jmk::DeviceParamValue;
using zelvar::jmk::PlanInfo;
using zelvar::jmk::RobotInfo;
using zelvar::jmk::ToolParams;

// Both helpers compare only the value field of QorSt.
bool IsOk(const QorSt& st) { return st.value == QOR_OK; }
bool IsFault(const QorSt& st) { return st.value == QOR_FAULT; }

// Every reply built here has success set to true, so each Fault expected below comes from the
// container contents.
jmk_msgs::msg::RPCReply Reply(std::vector<int32_t> ints, std::vector<float> floats,
                              std::vector<std::string> strings = {})
{
  jmk_msgs::msg::RPCReply reply;
  reply.success(true);
  reply.int_container(std::move(ints));
  reply.float_container(std::move(floats));
  reply.string_container(std::move(strings));
  return reply;
}

// Consecutive values make each decoded slot identifiable: with Iota(28), slot k holds k.
std::vector<float> Iota(size_t n, float start = 0.0f)
{
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i);
  return v;
}

// A RobotInfo with recognisable contents, to show that a refused reply leaves it as it was.
RobotInfo Sentinel()
{
  RobotInfo info;
  info.serial_number = "Tavin4-000123";
  info.info_text = "old";
  info.DoF_e = 1;
  info.DoF_m = 2;
  info.DoF = 3;
  info.info_flag = true;
  info.joint_position_lower = {-1, -2, -3};
  info.joint_position_upper = {1, 2, 3};
  info.joint_velocity_limit = {4, 5, 6};
  info.joint_torque_limit = {7, 8, 9};
  return info;
}

// serial_number is left out because the robot-information decoder does not write it.
void ExpectSameInfo(const RobotInfo& a, const RobotInfo& b)
{
  EXPECT_EQ(a.info_text, b.info_text);
  EXPECT_EQ(a.DoF_e, b.DoF_e);
  EXPECT_EQ(a.DoF_m, b.DoF_m);
  EXPECT_EQ(a.DoF, b.DoF);
  EXPECT_EQ(a.info_flag, b.info_flag);
  EXPECT_EQ(a.joint_position_lower, b.joint_position_lower);
  EXPECT_EQ(a.joint_position_upper, b.joint_position_upper);
  EXPECT_EQ(a.joint_velocity_limit, b.joint_velocity_limit);
  EXPECT_EQ(a.joint_torque_limit, b.joint_torque_limit);
}

// The values trace the layout: ints are {DoF_e, DoF_m, DoF, flag}, the first string is info_text,
// and the floats are four blocks of DoF values in the order upper, lower, velocity, torque. For
// seven joints upper[0] is float 0, lower[0] is float 7, velocity[6] is float 20 and torque[6] is
// float 27.
TEST(RobotInfoDecoder, WellFormedFillsFourBlocks)
{
  RobotInfo info = Sentinel();
  ASSERT_TRUE(IsOk(decode::RobotInfo(Reply({0, 7, 7, 1}, Iota(28), {"Tavin4 info"}), info)));
  EXPECT_EQ(info.info_text, "Tavin4 info");
  EXPECT_EQ(info.DoF_e, 0u);
  EXPECT_EQ(info.DoF_m, 7u);
  EXPECT_EQ(info.DoF, 7u);
  EXPECT_TRUE(info.info_flag);
  ASSERT_EQ(info.joint_position_upper.size(), 7u);
  EXPECT_EQ(info.joint_position_upper[0], 0.0);
  EXPECT_EQ(info.joint_position_lower[0], 7.0);
  EXPECT_EQ(info.joint_velocity_limit[6], 20.0);
  EXPECT_EQ(info.joint_torque_limit[6], 27.0);
  EXPECT_EQ(info.serial_number, "Tavin4-000123");  // not the decoder's field

  // External axes and a zero flag; zero joints and no floats is consistent as well.
  ASSERT_TRUE(IsOk(decode::RobotInfo(Reply({2, 7, 9, 0}, Iota(36), {""}), info)));
  EXPECT_EQ(info.DoF_e, 2u);
  EXPECT_FALSE(info.info_flag);
  EXPECT_EQ(info.joint_torque_limit.size(), 9u);
  // Zero counts with no floats are consistent, and the limit vectors are emptied rather than kept.
  ASSERT_TRUE(IsOk(decode::RobotInfo(Reply({0, 0, 0, 0}, {}, {"x"}), info)));
  EXPECT_TRUE(info.joint_torque_limit.empty());
}

// Each row breaks one rule: the float count must be exactly 4 × DoF, DoF_e + DoF_m must equal DoF,
// there must be four ints and a text, and no count may be negative. kMax + kMax wraps to -2 in
// int32 arithmetic, so the decoder has to reject that row even though the wrapped sum matches the
// stated total.
TEST(RobotInfoDecoder, MalformedLeavesInfoUntouched)
{
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case
  {
    const char* what;
    jmk_msgs::msg::RPCReply reply;
  };
  const Case cases[] = {
      {"27 floats for 7 joints", Reply({0, 7, 7, 1}, Iota(27), {"t"})},
      {"29 floats for 7 joints", Reply({0, 7, 7, 1}, Iota(29), {"t"})},
      {"counts do not add up", Reply({1, 7, 7, 0}, Iota(28), {"t"})},
      {"no text", Reply({0, 7, 7, 1}, Iota(28), {})},
      {"three ints", Reply({0, 7, 7}, Iota(28), {"t"})},
      {"no ints", Reply({}, Iota(28), {"t"})},
      {"negative total", Reply({0, -7, -7, 0}, Iota(28), {"t"})},
      {"negative parts adding up", Reply({-1, 8, 7, 0}, Iota(28), {"t"})},
      {"absurd total, few floats", Reply({0, kMax, kMax, 0}, Iota(28), {"t"})},
      {"int32 overflow of the sum", Reply({kMax, kMax, -2, 0}, Iota(28), {"t"})},
      {"most negative count", Reply({0, kMin, kMin, 0}, {}, {"t"})},
  };
  for (const Case& c : cases) {
    // A fresh sentinel per row is checked against a new one afterwards, so any partial write
    // before the Fault would show.
    RobotInfo info = Sentinel();
    EXPECT_TRUE(IsFault(decode::RobotInfo(c.reply, info))) << c.what;
    ExpectSameInfo(info, Sentinel());
  }
}

TEST(ServerVersionDecoder, FirstTextOrFault)
{
  std::string version = "unchanged";
  // An empty string container is a Fault and leaves the version unchanged; with several strings
  // only the first is taken.
  EXPECT_TRUE(IsFault(decode::ServerVersion(Reply({}, {}, {}), version)));
  EXPECT_EQ(version, "unchanged");
  EXPECT_TRUE(IsOk(decode::ServerVersion(Reply({}, {}, {"v1.9.1", "extra"}), version)));
  EXPECT_EQ(version, "v1.9.1");
}

TEST(ToolDecoders, WidenToolRecord)
{
  jmk_msgs::msg::RPCReply reply = Reply({}, {});
  reply.tool_params().name("Gripper");
  reply.tool_params().mass(1.5f);
  reply.tool_params().CoM() = {0.1f, 0.2f, 0.3f};
  reply.tool_params().inertia() = {1, 2, 3, 4, 5, 6};
  reply.tool_params().tcp_location() = {0, 0, 0.2f, 1, 0, 0, 0};

  std::string name;
  ToolParams params;
  ASSERT_TRUE(IsOk(decode::ToolParams(reply, name, params)));
  EXPECT_EQ(name, "Gripper");
  EXPECT_EQ(params.mass, 1.5);
  // The record's floats are widened to double, and 0.2f widened is not the double 0.2, so the
  // expected value is cast the same way.
  EXPECT_EQ(params.CoM[1], static_cast<double>(0.2f));
  EXPECT_EQ(params.inertia[5], 6.0);
  EXPECT_EQ(params.tcp_location[2], static_cast<double>(0.2f));

  ToolParams cali;
  cali.tcp_location = {9, 9, 9, 9, 9, 9, 9};
  // The calibration result takes mass, CoM and inertia but not the TCP location, which the preset
  // nines show is left alone.
  ASSERT_TRUE(IsOk(decode::ToolPayloadCaliResult(reply, cali)));
  EXPECT_EQ(cali.mass, 1.5);
  EXPECT_EQ(cali.inertia[0], 1.0);
  EXPECT_EQ(cali.tcp_location[0], 9.0);  // the TCP location is not part of the result
}

TEST(FileDecoder, NameChecksumAndShortReplies)
{
  const std::vector<unsigned char> original = {7, 7};
  std::vector<unsigned char> bytes = original;

  // Empty file with checksum 0.
  ASSERT_TRUE(IsOk(decode::File(Reply({0}, {}, {"a.txt"}), "a.txt", bytes)));
  EXPECT_TRUE(bytes.empty());

  jmk_msgs::msg::RPCReply good = Reply({0}, {}, {"a.txt"});
  good.raw_bytes_container({'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  // The checksum travels in the signed int container, so the unsigned value is stored by its bit
  // pattern.
  good.int_container()[0] = static_cast<int32_t>(0xCBF43926u);  // CRC-32 of "123456789"
  bytes = original;
  ASSERT_TRUE(IsOk(decode::File(good, "a.txt", bytes)));
  EXPECT_EQ(bytes.size(), 9u);
  EXPECT_EQ(decode::Crc32(good.raw_bytes_container()), 0xCBF43926u);

  jmk_msgs::msg::RPCReply flipped = good;
  // Flipping one bit changes the CRC, so the stored checksum no longer matches; the other copies
  // lose the name match, the name or the checksum.
  flipped.raw_bytes_container()[4] ^= 0x01;
  jmk_msgs::msg::RPCReply other_name = good;
  other_name.string_container()[0] = "b.txt";
  jmk_msgs::msg::RPCReply no_name = good;
  no_name.string_container().clear();
  jmk_msgs::msg::RPCReply no_crc = good;
  no_crc.int_container().clear();
  for (const auto* bad : {&flipped, &other_name, &no_name, &no_crc}) {
    bytes = original;
    // Each refused reply must leave the output bytes exactly as they were.
    EXPECT_TRUE(IsFault(decode::File(*bad, "a.txt", bytes)));
    EXPECT_EQ(bytes, original);
  }
}

TEST(SmallDecoders, DeviceStatusAndWorkCoordPose)
{
  std::pair<bool, bool> status{true, true};
  // The first two ints become the pair; fewer than two is a Fault and leaves the pair untouched.
  ASSERT_TRUE(IsOk(decode::DeviceStatus(Reply({1, 0}, {}), status)));
  EXPECT_TRUE(status.first);
  EXPECT_FALSE(status.second);
  status = {true, true};
  EXPECT_TRUE(IsFault(decode::DeviceStatus(Reply({0}, {}), status)));
  EXPECT_TRUE(IsFault(decode::DeviceStatus(Reply({}, {}), status)));
  EXPECT_EQ(status, std::make_pair(true, true));

  std::array<double, 7> pose{};
  pose.fill(-1.0);
  // Exactly seven floats are needed; 0, 6 and 8 are all refused without writing the pose.
  for (size_t n : {0u, 6u, 8u}) {
    EXPECT_TRUE(IsFault(decode::WorkCoordPose(Reply({}, Iota(n)), pose))) << n;
    EXPECT_EQ(pose[0], -1.0);
  }
  ASSERT_TRUE(IsOk(decode::WorkCoordPose(Reply({}, Iota(7, 1.0f)), pose)));
  EXPECT_EQ(pose[0], 1.0);
  EXPECT_EQ(pose[6], 7.0);
}

TEST(SmallDecoders, StringListReplacesContents)
{
  std::vector<std::string> list = {"stale"};
  // The list is replaced, not appended to, and an empty reply clears it.
  ASSERT_TRUE(IsOk(decode::StringList(Reply({}, {}, {"b", "a"}), list)));
  EXPECT_EQ(list, (std::vector<std::string>{"b", "a"}));
  ASSERT_TRUE(IsOk(decode::StringList(Reply({}, {}, {}), list)));
  EXPECT_TRUE(list.empty());
}

TEST(DeviceParamDecoder, FirstNonEmptyListDecides)
{
  std::map<std::string, DeviceParamValue> params;
  // The first non-empty container, checked as ints, then floats, then strings, decides the type:
  // one int gives int, one float double, several floats vector<double>, one string string and
  // several strings vector<string>. All empty is Ok and inserts nothing, and an existing key is
  // not overwritten, so "i" keeps 5.
  ASSERT_TRUE(IsOk(decode::DeviceParam(Reply({5}, {1.0f}, {"s"}), "i", params)));
  ASSERT_TRUE(IsOk(decode::DeviceParam(Reply({}, {0.5f}), "d", params)));
  ASSERT_TRUE(IsOk(decode::DeviceParam(Reply({}, {1, 2, 3}), "vd", params)));
  ASSERT_TRUE(IsOk(decode::DeviceParam(Reply({}, {}, {"x"}), "s", params)));
  ASSERT_TRUE(IsOk(decode::DeviceParam(Reply({}, {}, {"x", "y"}), "vs", params)));
  ASSERT_TRUE(IsOk(decode::DeviceParam(Reply({}, {}, {}), "none", params)));
  ASSERT_TRUE(IsOk(decode::DeviceParam(Reply({9}, {}), "i", params)));  // no overwrite

  EXPECT_EQ(std::get<int>(params.at("i")), 5);
  EXPECT_EQ(std::get<double>(params.at("d")), 0.5);
  EXPECT_EQ(std::get<std::vector<double>>(params.at("vd")), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::get<std::string>(params.at("s")), "x");
  EXPECT_EQ(std::get<std::vector<std::string>>(params.at("vs")).size(), 2u);
  EXPECT_EQ(params.count("none"), 0u);

  const auto before = params;
  // Two ints fit no type, so the call is a Fault and the map is unchanged.
  EXPECT_TRUE(IsFault(decode::DeviceParam(Reply({1, 2}, {}), "two_ints", params)));
  EXPECT_EQ(params, before);
}

TEST(ReachabilityDecoder, CountsMustMatchWhatWasSent)
{
  std::pair<bool, std::vector<double>> result{false, {42.0}};
  // The reply needs exactly one int for the flag and exactly as many floats as the count passed
  // in, here 4; the floats are widened in order.
  ASSERT_TRUE(IsOk(decode::Reachability(Reply({1}, Iota(4, 0.5f)), 4, result)));
  EXPECT_TRUE(result.first);
  EXPECT_EQ(result.second, (std::vector<double>{0.5, 1.5, 2.5, 3.5}));

  const auto before = result;
  EXPECT_TRUE(IsFault(decode::Reachability(Reply({1}, Iota(3)), 4, result)));
  EXPECT_TRUE(IsFault(decode::Reachability(Reply({}, Iota(4)), 4, result)));
  EXPECT_TRUE(IsFault(decode::Reachability(Reply({1, 1}, Iota(4)), 4, result)));
  EXPECT_EQ(result, before);
}

TEST(PlanInfoDecoder, EightTextsWithNumberAndFlag)
{
  PlanInfo info;
  // Exactly eight texts: six copied as they are, the seventh read as a number and the eighth as an
  // integer flag.
  std::vector<std::string> texts = {"a", "b", "c", "d", "e", "f", "0.5", "0"};
  ASSERT_TRUE(IsOk(decode::PlanInfo(texts, info)));
  EXPECT_EQ(info.text_1, "a");
  EXPECT_EQ(info.text_6, "f");
  EXPECT_EQ(info.number, 0.5);
  EXPECT_FALSE(info.flag);
  // Leading spaces are skipped and trailing characters after the number are ignored, so "
  // 2.25xyz" reads as 2.25; any nonzero flag, here 2, gives true.
  texts[6] = "  2.25xyz";
  texts[7] = "2";
  ASSERT_TRUE(IsOk(decode::PlanInfo(texts, info)));
  EXPECT_EQ(info.number, 2.25);
  EXPECT_TRUE(info.flag);
}

TEST(PlanInfoDecoder, MalformedLeavesInfoUntouched)
{
  const std::vector<std::string> good = {"a", "b", "c", "d", "e", "f", "1", "1"};
  std::vector<std::vector<std::string>> bad = {
      {"a", "b", "c", "d", "e", "f", "1"},                 // 7 texts
      {"a", "b", "c", "d", "e", "f", "1", "1", "x"},       // 9 texts
      {},                                                  // none
      {"a", "b", "c", "d", "e", "f", "no digits", "1"},    // number missing
      {"a", "b", "c", "d", "e", "f", "1", "flag"},         // flag missing
      {"a", "b", "c", "d", "e", "f", "1e999", "1"},        // number out of range
      {"a", "b", "c", "d", "e", "f", "1", "99999999999"},  // flag out of range
  };
  for (const auto& texts : bad) {
    // Fields are preset so any partial write before the Fault would show in text_1 or number.
    PlanInfo info;
    info.text_1 = "kept";
    info.number = 3.0;
    EXPECT_TRUE(IsFault(decode::PlanInfo(texts, info))) << texts.size();
    EXPECT_EQ(info.text_1, "kept");
    EXPECT_EQ(info.number, 3.0);
  }
}

// Of eight floats, elements 2 to 4 fill the first triple and 5 to 7 the second; with seven floats
// the call is a Fault and the outputs are left as they were.
TEST(ManipulabilityDecoder, ElementsTwoToSeven)
{
  zelvar_wvk_msgs::msg::RPCReply reply;
  reply.success(true);
  reply.float_container(Iota(8));
  std::array<double, 3> first{}, second{};
  ASSERT_TRUE(IsOk(decode::Manipulability(reply, first, second)));
  EXPECT_EQ(first, (std::array<double, 3>{2, 3, 4}));
  EXPECT_EQ(second, (std::array<double, 3>{5, 6, 7}));

  reply.float_container(Iota(7));
  first.fill(-1);
  EXPECT_TRUE(IsFault(decode::Manipulability(reply, first, second)));
  EXPECT_EQ(first[0], -1.0);
}

}  // namespace
