// What on_init reads: the joint index table, the parameters and joint interfaces with their messages, the MoveL
// parameters, and the network-interface whitelist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelvar_hardware/hardware_config.hpp"
#include "zelvar_hardware/joint_index_table.hpp"
#include "zelvar_hardware/network_whitelist.hpp"

namespace
{

using namespace zelvar_hardware;

// The seven arm joint names prefix + "joint1" to "joint7", in order, used as the URDF joint list.
std::vector<std::string> arm(const std::string & prefix)
{
  std::vector<std::string> names;
  for (int d = 1; d <= 7; ++d) {
    names.push_back(prefix + "joint" + std::to_string(d));
  }
  return names;
}

// The table lists URDF indices with the joints that are not arm joints first, in URDF order, and
// the arm joints joint1 to joint7 after them. Example "shuffled": x sits at 2, then joint1 to
// joint7 sit at 1, 3, 4, 5, 6, 7, 0, giving {2, 1, 3, 4, 5, 6, 7, 0}.
TEST(JointIndexTable, RobotJointOrder)
{
  struct Case { const char * name; std::vector<std::string> urdf; std::vector<std::size_t> expected; };
  auto with_extra_after = arm("p_");
  with_extra_after.insert(with_extra_after.end(), {"rail", "lift"});
  std::vector<std::string> with_extra_first{"rail", "lift"};
  for (const auto & n : arm("p_")) {
    with_extra_first.push_back(n);
  }
  std::vector<std::string> shuffled{"p_joint7", "p_joint1", "x", "p_joint2", "p_joint3", "p_joint4", "p_joint5",
    "p_joint6"};
  const Case cases[] = {
    {"seven in order", arm("p_"), {0, 1, 2, 3, 4, 5, 6}},
    {"two extra joints after", with_extra_after, {7, 8, 0, 1, 2, 3, 4, 5, 6}},
    {"two extra joints first", with_extra_first, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"shuffled", shuffled, {2, 1, 3, 4, 5, 6, 7, 0}},
  };
  for (const auto & c : cases) {
    const auto table = build_joint_index_table(c.urdf, "p_");
    EXPECT_EQ(c.expected, table.robot_joint_indices) << c.name;
    EXPECT_TRUE(table.missing_joint.empty());
  }
  // With no p_ arm joint present, the table is empty and missing_joint names the first arm joint
  // looked for, p_joint1.
  const auto missing = build_joint_index_table(arm("q_"), "p_");
  EXPECT_TRUE(missing.robot_joint_indices.empty());
  EXPECT_EQ("p_joint1", missing.missing_joint);
}

// Every joint gets command and state interfaces position, velocity, effort, in exactly that order,
// which is the shape the parser accepts.
std::vector<JointDescription> joints(const std::vector<std::string> & names)
{
  std::vector<JointDescription> out;
  for (const auto & n : names) {
    out.push_back({n, {"position", "velocity", "effort"}, {"position", "velocity", "effort"}});
  }
  return out;
}

// Each case breaks one thing in an otherwise valid setup. The parser must then return no config
// and exactly the message given. The cases show that interface names must match in order, that
// counts other than 3 are refused, that the mode is case-sensitive, and that movel_limits needs
// six finite numbers with each minimum not above its maximum and at most one sign.
TEST(HardwareConfig, FirstFailureGivesItsMessage)
{
  const std::unordered_map<std::string, std::string> good{
    {"prefix", "p_"}, {"robot_sn", "Tavin4-000123"}, {"jmk_control_mode", "joint_position"}};
  auto without = [&](const std::string & key) {auto p = good; p.erase(key); return p;};
  auto with = [&](const std::string & key, const std::string & value) {auto p = good; p[key] = value; return p;};
  auto swapped = joints(arm("p_"));
  swapped[2].command_interfaces = {"velocity", "position", "effort"};
  auto two_states = joints(arm("p_"));
  two_states[6].state_interfaces = {"position", "velocity"};
  auto wrong_state = joints(arm("p_"));
  wrong_state[0].state_interfaces = {"position", "velocity", "torque"};
  auto one_command = joints(arm("p_"));
  one_command[1].command_interfaces = {"position"};

  struct Case
  {
    const char * name;
    std::unordered_map<std::string, std::string> parameters;
    std::vector<JointDescription> joints;
    std::string error;
  };
  const Case cases[] = {
    {"six joints", good, joints({"p_joint1", "p_joint2", "p_joint3", "p_joint4", "p_joint5", "p_joint6"}),
      "Got 6 joints. Expected at least 7."},
    {"no prefix", without("prefix"), joints(arm("p_")), "Parameter 'prefix' not set"},
    {"arm joint missing", with("prefix", "q_"), joints(arm("p_")), "Could not find arm joint 'q_joint1'"},
    {"command order", good, swapped, "Joint 'p_joint3' has 'velocity' command interface. Expected 'position'"},
    {"one command", good, one_command, "Joint 'p_joint2' has 1 command interfaces found. 3 expected."},
    {"two states", good, two_states, "Joint 'p_joint7' has 2 state interfaces found. 3 expected."},
    {"state name", good, wrong_state, "Joint 'p_joint1' has 'torque' state interface. Expected 'effort'"},
    {"no serial", without("robot_sn"), joints(arm("p_")), "Parameter 'robot_sn' not set"},
    {"no mode", without("jmk_control_mode"), joints(arm("p_")), "Parameter 'jmk_control_mode' not set"},
    {"mode case", with("jmk_control_mode", "Joint_Position"), joints(arm("p_")),
      "Parameter 'jmk_control_mode' has invalid value 'Joint_Position'. Options: joint_position, joint_impedance"},
    {"relative MoveL directory", with("movel_dir", "tmp"), joints(arm("p_")),
      "Parameter 'movel_dir' must be an absolute directory path, got 'tmp'"},
    {"bad limits", with("movel_limits", "-1 1 -1 1 0"), joints(arm("p_")),
      "Parameter 'movel_limits' has invalid value '-1 1 -1 1 0'. Expected: x_min x_max y_min y_max z_min z_max (m)"},
    {"crossed limits", with("movel_limits", "1 -1 -1 1 0 1"), joints(arm("p_")),
      "Parameter 'movel_limits' has invalid value '1 -1 -1 1 0 1'. Expected: x_min x_max y_min y_max z_min z_max (m)"},
    {"two signs", with("movel_limits", "+-1 1 -1 1 0 1"), joints(arm("p_")),
      "Parameter 'movel_limits' has invalid value '+-1 1 -1 1 0 1'. Expected: x_min x_max y_min y_max z_min z_max (m)"},
    {"activation wait of zero", with("operational_timeout", "0"), joints(arm("p_")),
      "Parameter 'operational_timeout' has invalid value '0'. Expected: whole seconds from 1 to 600"},
    {"activation wait in fractions", with("operational_timeout", "2.5"), joints(arm("p_")),
      "Parameter 'operational_timeout' has invalid value '2.5'. Expected: whole seconds from 1 to 600"},
    {"activation wait not a number", with("operational_timeout", "ten"), joints(arm("p_")),
      "Parameter 'operational_timeout' has invalid value 'ten'. Expected: whole seconds from 1 to 600"},
    {"not finite", with("movel_limits", "-1 1 -1 1 0 inf"), joints(arm("p_")),
      "Parameter 'movel_limits' has invalid value '-1 1 -1 1 0 inf'. Expected: x_min x_max y_min y_max z_min z_max (m)"},
  };
  for (const auto & c : cases) {
    const auto result = parse_hardware_config(c.parameters, c.joints);
    EXPECT_FALSE(result.config) << c.name;
    EXPECT_EQ(c.error, result.error) << c.name;
  }
}

// "rail" comes first in the URDF, so by the table rule it keeps index 0 and the arm joints follow
// at 1 to 7, giving {0..7}. The limits string shows that commas, semicolons, tabs and spaces all
// separate values and a single '+' is accepted. The values are read as x_min x_max y_min y_max
// z_min z_max, so the lower corner is {-1, -0.5, 0} and the upper corner is {1, 0.5, 1.2}.
TEST(HardwareConfig, GoodConfiguration)
{
  auto urdf = arm("Tavin4_000123_");
  urdf.insert(urdf.begin(), "rail");
  const auto result = parse_hardware_config(
    {{"prefix", "Tavin4_000123_"}, {"robot_sn", "Tavin4-000123"}, {"jmk_control_mode", "joint_impedance"},
      {"network_interface", "lo"}, {"movel_dir", "/run/zelvar"}, {"movel_group", "robots"},
      {"movel_limits", "-1,+1; -0.5 0.5\t0 1.2"}, {"operational_timeout", "30"}},
    joints(urdf));
  ASSERT_TRUE(result.config) << result.error;
  const auto & c = *result.config;
  EXPECT_EQ(zelvar::jmk::NRT_JOINT_IMPEDANCE, c.control_mode);
  EXPECT_EQ("Tavin4-000123", c.robot_sn);
  EXPECT_EQ(std::optional<std::string>("lo"), c.network_interface);
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}), c.robot_joint_indices);
  EXPECT_EQ("/run/zelvar", c.movel.directory);
  EXPECT_EQ("robots", c.movel.group);
  EXPECT_EQ((std::array<double, 3>{-1, -0.5, 0}), c.movel.lower);
  EXPECT_EQ((std::array<double, 3>{1, 0.5, 1.2}), c.movel.upper);
  EXPECT_EQ(30u, c.operational_timeout_s);
  // Defaults: the MoveL files under /tmp.
  const auto plain = parse_hardware_config(
    {{"prefix", ""}, {"robot_sn", "x"}, {"jmk_control_mode", "joint_position"}}, joints(arm("")));
  ASSERT_TRUE(plain.config);
  EXPECT_EQ(zelvar::jmk::NRT_JOINT_POSITION, plain.config->control_mode);
  EXPECT_EQ("/tmp", plain.config->movel.directory);
  EXPECT_EQ(10u, plain.config->operational_timeout_s);
  EXPECT_EQ("zelvar_movel_req", plain.config->movel.request_name);
  EXPECT_FALSE(plain.config->network_interface);
}

// split_whitelist splits on spaces, commas, semicolons, tabs, CR and LF. It drops empty pieces but
// keeps duplicates, and input made only of separators gives an empty list.
TEST(NetworkWhitelist, SplitAndSources)
{
  EXPECT_EQ((std::vector<std::string>{"eth0", "192.168.2.100"}), split_whitelist(" eth0 ,, 192.168.2.100 ;"));
  EXPECT_EQ((std::vector<std::string>{"a", "a", "b"}), split_whitelist("a\ta\r\nb"));
  EXPECT_TRUE(split_whitelist(" ,;\t\n").empty());

  using O = std::optional<std::string>;
  struct Case { O parameter, primary, fallback; std::vector<std::string> expected; };
  // whitelist_candidates takes the first source that yields at least one entry, checking the
  // parameter, then the primary, then the fallback. An empty source or one holding only separators
  // counts as absent, and all three absent give an empty list.
  const Case cases[] = {
    {O("eth0"), O("eth1"), O("10.0.0.1"), {"eth0"}},
    {O(" ,; "), O("eth1"), O("10.0.0.1"), {"eth1"}},    // only separators: as if absent
    {std::nullopt, O(""), O("10.0.0.1"), {"10.0.0.1"}},
    {std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(c.expected, whitelist_candidates(c.parameter, c.primary, c.fallback));
  }
}

// resolve_whitelist keeps the entries the exists predicate accepts or that appear in the address
// list (third argument), in input order and with duplicates. Every other entry goes to dropped,
// path-like strings included.
TEST(NetworkWhitelist, KeepsLocalInterfacesAndAddressesOnly)
{
  const auto exists = [](const std::string & name) {return name == "eth0" || name == "lo";};
  const auto r = resolve_whitelist(
    {"eth0", "192.168.2.100", "wlan9", "10.1.1.1", "..", "../../etc", "a/b", "eth0"}, exists, {"192.168.2.100"});
  EXPECT_EQ((std::vector<std::string>{"eth0", "192.168.2.100", "eth0"}), r.kept);
  EXPECT_EQ((std::vector<std::string>{"wlan9", "10.1.1.1", "..", "../../etc", "a/b"}), r.dropped);

  struct Case { const char * entry; bool plain; };
  const Case cases[] = {{"eth0", true}, {"enp3s0f1", true}, {"eth0:1", true}, {"255.255.255.255", true},
    {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"0123456789abcdef", false}, {"tab\tx", false},
    {"caf\xc3\xa9", false}};
  for (const auto & c : cases) {
    EXPECT_EQ(c.plain, plain_whitelist_entry(c.entry)) << c.entry;
  }
  // The checks against the system never step outside /sys/class/net.
  EXPECT_TRUE(network_interface_exists("lo"));
  EXPECT_FALSE(network_interface_exists(".."));
  EXPECT_FALSE(network_interface_exists("../class"));
}

}  // namespace
