// The robot-states semantic component: its one interface name, the frame ids, the record read through the address
// the interface carries (poses with the quaternion's scalar last, wrenches, stamps), and the refusals (interface
// missing, no address) that leave the message untouched.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hardware_interface/handle.hpp"
#include "hardware_interface/loaned_state_interface.hpp"
#include "log_capture.hpp"
#include "rcutils/logging.h"
#include "zelvar_robot_states_broadcaster/zelvar_robot_states.hpp"

namespace
{

using semantic_components::ZelvarRobotStates;

// The interface value as the hardware plug-in exports it: the bits of the record's address.
double AddressBits(const zelvar::jmk::RobotStates * record)
{
  // The pointer's bits, not its numeric value, go into the double: the integer is copied byte for
  // byte, so reading the double's bytes back as an integer gives the record's address again. The
  // record must stay alive for every read through the interface, so each test keeps it as a local
  // until the test ends.
  const auto address = reinterpret_cast<std::uintptr_t>(record);
  double value = 0.0;
  std::memcpy(&value, &address, sizeof(value));
  return value;
}

// Every field gets values distinct from the others, and the sequences have different lengths (one
// to four elements), so a field copied to the wrong place or a length mixed up shows in the
// comparisons. Poses are seven values: position, then index 3 as w and indices 4 to 6 as x, y, z,
// so {1, 2, 3, 0.5, 0.1, 0.2, 0.3} means w 0.5 and x 0.1.
zelvar::jmk::RobotStates SampleRecord()
{
  zelvar::jmk::RobotStates r;
  // Seconds, then nanoseconds; they come out as robot_timestamp 1700000000 s and 123456789 ns, and
  // never in a header stamp.
  r.timestamp = {1700000000, 123456789u};
  r.q = {0.1, 0.2, 0.3};
  r.theta = {1.1, 1.2, 1.3};
  r.dq = {2.1};
  r.dtheta = {3.1, 3.2};
  r.tau = {4.1, 4.2, 4.3, 4.4};
  r.tau_des = {5.1};
  r.tau_dot = {6.1};
  r.tau_ext = {7.1};
  r.tau_interact = {8.1};
  r.temperature = {30.5, 31.5};
  r.tcp_pose = {1, 2, 3, 0.5, 0.1, 0.2, 0.3};
  r.tcp_vel = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06};
  r.flange_pose = {4, 5, 6, 0.9, 0.4, 0.5, 0.6};
  r.ft_sensor_raw = {10, 11, 12, 13, 14, 15};
  r.ext_wrench_in_tcp = {20, 21, 22, 23, 24, 25};
  r.ext_wrench_in_world = {30, 31, 32, 33, 34, 35};
  r.ext_wrench_in_tcp_raw = {40, 41, 42, 43, 44, 45};
  r.ext_wrench_in_world_raw = {50, 51, 52, 53, 54, 55};
  return r;
}

// The array is read as force x, y, z, then torque x, y, z; exact equality holds because the values
// are copied without arithmetic.
void ExpectWrench(const geometry_msgs::msg::Wrench & w, const std::array<double, 6> & a)
{
  EXPECT_EQ(w.force.x, a[0]);
  EXPECT_EQ(w.force.y, a[1]);
  EXPECT_EQ(w.force.z, a[2]);
  EXPECT_EQ(w.torque.x, a[3]);
  EXPECT_EQ(w.torque.y, a[4]);
  EXPECT_EQ(w.torque.z, a[5]);
}

// A component with one loaned interface of the given name holding the given value.
class ComponentFixture : public ::testing::Test
{
protected:
  // The StateInterface is built over &slot_, so a later write to slot_ changes what the component
  // reads without loaning again.
  void Loan(const std::string & prefix, double value)
  {
    // Released before the StateInterface is replaced, because the old loan refers to the object
    // that make_unique replaces below.
    component_.release_interfaces();
    slot_ = value;
    state_interface_ = std::make_unique<hardware_interface::StateInterface>(prefix, "zelvar_robot_states", &slot_);
    loans_.clear();
    loans_.emplace_back(*state_interface_);
    component_.assign_loaned_state_interfaces(loans_);
  }

  // The serial number gives both the interface name "ABC-123/zelvar_robot_states" and the flange
  // frame "ABC-123_flange" checked below.
  ZelvarRobotStates component_{"ABC-123"};
  double slot_ = 0.0;
  std::unique_ptr<hardware_interface::StateInterface> state_interface_;
  std::vector<hardware_interface::LoanedStateInterface> loans_;
};

TEST(ZelvarRobotStatesConversions, PosesAccelsAndWrenchesCopyUnchanged)
{
  // Index 3 of the seven goes to orientation.w, and indices 4 to 6 go to x, y, z, as the checks
  // below show.
  auto pose = ZelvarRobotStates::toPoseMsg({1, 2, 3, 0.5, 0.1, 0.2, 0.3});
  EXPECT_EQ(pose.position.x, 1);
  EXPECT_EQ(pose.position.y, 2);
  EXPECT_EQ(pose.position.z, 3);
  EXPECT_EQ(pose.orientation.x, 0.1);
  EXPECT_EQ(pose.orientation.y, 0.2);
  EXPECT_EQ(pose.orientation.z, 0.3);
  EXPECT_EQ(pose.orientation.w, 0.5);

  // Not normalised, not checked: a non-unit quaternion and a NaN pass as they are.
  auto raw = ZelvarRobotStates::toPoseMsg({0, 0, 0, 2.0, NAN, 0, 0});
  EXPECT_EQ(raw.orientation.w, 2.0);
  EXPECT_TRUE(std::isnan(raw.orientation.x));

  // Six values map to linear x, y, z, then angular x, y, z; the record's tcp_vel goes into this
  // same accel message.
  auto accel = ZelvarRobotStates::toAccelMsg({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(accel.linear.x, 1);
  EXPECT_EQ(accel.linear.y, 2);
  EXPECT_EQ(accel.linear.z, 3);
  EXPECT_EQ(accel.angular.x, 4);
  EXPECT_EQ(accel.angular.y, 5);
  EXPECT_EQ(accel.angular.z, 6);

  ExpectWrench(ZelvarRobotStates::toWrenchMsg({-1, -2, -3, -4, -5, -6}), {-1, -2, -3, -4, -5, -6});
}

TEST_F(ComponentFixture, OneInterfaceNamedAfterTheSerialNumberAndFrameIds)
{
  EXPECT_EQ(component_.get_state_interface_names(), std::vector<std::string>{"ABC-123/zelvar_robot_states"});
  // The name list is fetched a second time and must still hold one entry, so repeated calls do not
  // append the name again.
  EXPECT_EQ(component_.get_state_interface_names().size(), 1u);  // asked again: not made twice

  zelvar_msgs::msg::RobotStates msg;
  component_.init_robot_states_message(msg);
  // The top header keeps an empty frame. Poses, velocity and world wrenches take "world", while
  // the raw sensor wrench and the wrenches in tcp take the serial-number flange frame.
  EXPECT_EQ(msg.header.frame_id, "");
  EXPECT_EQ(msg.tcp_pose.header.frame_id, "world");
  EXPECT_EQ(msg.tcp_vel.header.frame_id, "world");
  EXPECT_EQ(msg.flange_pose.header.frame_id, "world");
  EXPECT_EQ(msg.ft_sensor_raw.header.frame_id, "ABC-123_flange");
  EXPECT_EQ(msg.ext_wrench_in_tcp.header.frame_id, "ABC-123_flange");
  EXPECT_EQ(msg.ext_wrench_in_world.header.frame_id, "world");
  EXPECT_EQ(msg.ext_wrench_in_tcp_raw.header.frame_id, "ABC-123_flange");
  EXPECT_EQ(msg.ext_wrench_in_world_raw.header.frame_id, "world");
}

TEST_F(ComponentFixture, FillsTheMessageFromTheRecordBehindTheAddress)
{
  const auto record = SampleRecord();
  Loan("ABC-123", AddressBits(&record));

  zelvar_msgs::msg::RobotStates msg;
  // The caller's stamp, 77 s and 88 ns, is what every sub-header receives; the record's own time
  // goes only into robot_timestamp.
  msg.header.stamp.sec = 77;
  msg.header.stamp.nanosec = 88;
  ASSERT_TRUE(component_.get_values_as_message(msg));

  for (const auto * stamp : {&msg.tcp_pose.header.stamp, &msg.tcp_vel.header.stamp, &msg.flange_pose.header.stamp,
      &msg.ft_sensor_raw.header.stamp, &msg.ext_wrench_in_tcp.header.stamp, &msg.ext_wrench_in_world.header.stamp,
      &msg.ext_wrench_in_tcp_raw.header.stamp, &msg.ext_wrench_in_world_raw.header.stamp})
  {
    EXPECT_EQ(stamp->sec, 77);
    EXPECT_EQ(stamp->nanosec, 88u);
  }
  EXPECT_EQ(msg.robot_timestamp.sec, 1700000000);
  EXPECT_EQ(msg.robot_timestamp.nanosec, 123456789u);
  EXPECT_EQ(msg.q, record.q);
  EXPECT_EQ(msg.theta, record.theta);
  EXPECT_EQ(msg.dq, record.dq);
  EXPECT_EQ(msg.dtheta, record.dtheta);
  EXPECT_EQ(msg.tau, record.tau);
  EXPECT_EQ(msg.tau_des, record.tau_des);
  EXPECT_EQ(msg.tau_dot, record.tau_dot);
  EXPECT_EQ(msg.tau_ext, record.tau_ext);
  EXPECT_EQ(msg.tau_interact, record.tau_interact);
  EXPECT_EQ(msg.temperature, record.temperature);
  // The record's index 3, 0.5, lands in w, and its index 4, 0.1, lands in x.
  EXPECT_EQ(msg.tcp_pose.pose.orientation.w, 0.5);
  EXPECT_EQ(msg.tcp_pose.pose.orientation.x, 0.1);
  EXPECT_EQ(msg.flange_pose.pose.position.x, 4);
  EXPECT_EQ(msg.flange_pose.pose.orientation.w, 0.9);
  EXPECT_EQ(msg.flange_pose.pose.orientation.z, 0.6);
  EXPECT_EQ(msg.tcp_vel.accel.linear.z, 0.03);
  EXPECT_EQ(msg.tcp_vel.accel.angular.x, 0.04);
  ExpectWrench(msg.ft_sensor_raw.wrench, record.ft_sensor_raw);
  ExpectWrench(msg.ext_wrench_in_tcp.wrench, record.ext_wrench_in_tcp);
  ExpectWrench(msg.ext_wrench_in_world.wrench, record.ext_wrench_in_world);
  ExpectWrench(msg.ext_wrench_in_tcp_raw.wrench, record.ext_wrench_in_tcp_raw);
  ExpectWrench(msg.ext_wrench_in_world_raw.wrench, record.ext_wrench_in_world_raw);

  // A value-initialised record (the plug-in's before its first read): empty sequences, zeros, still a success.
  const zelvar::jmk::RobotStates empty{};
  // The component still holds the same loan; only the bits in slot_ change, so the next read
  // follows the new address to the empty record.
  slot_ = AddressBits(&empty);
  // A record with no samples still succeeds: only a missing interface or a zero address refuses.
  ASSERT_TRUE(component_.get_values_as_message(msg));
  EXPECT_TRUE(msg.q.empty());
  EXPECT_TRUE(msg.temperature.empty());
  EXPECT_EQ(msg.robot_timestamp.sec, 0);
  EXPECT_EQ(msg.robot_timestamp.nanosec, 0u);
  EXPECT_EQ(msg.tcp_pose.pose.orientation.w, 0.0);
  EXPECT_EQ(msg.ext_wrench_in_world_raw.wrench.torque.z, 0.0);
}

TEST_F(ComponentFixture, RefusalsLeaveTheMessageUntouched)
{
  LogCapture log;
  const auto record = SampleRecord();
  struct Case
  {
    const char * what;
    std::string prefix;
    double value;
  };
  // Two refusals: a loan under "XYZ-9" does not match the name the component built from "ABC-123",
  // and a value of zero gives no address. Each must log the same error exactly once.
  const std::vector<Case> cases = {
    {"interface of another robot", "XYZ-9", AddressBits(&record)},
    {"no address in the interface", "ABC-123", 0.0},
  };
  for (const auto & c : cases) {
    Loan(c.prefix, c.value);
    zelvar_msgs::msg::RobotStates msg;
    msg.header.stamp.sec = 5;
    msg.q = {9.0};
    // The message gets non-default values first, so a refusal that cleared or partly filled it
    // would differ from this copy.
    const auto before = msg;
    // Cleared for each case, so the count of one belongs to this case alone.
    log.clear();
    EXPECT_FALSE(component_.get_values_as_message(msg)) << c.what;
    EXPECT_EQ(msg, before) << c.what;
    EXPECT_EQ(log.count(RCUTILS_LOG_SEVERITY_ERROR, "ZelvarRobotStates", "Robot states interface not found."), 1u)
      << c.what;
  }

  // Released interfaces are not read any more.
  Loan("ABC-123", AddressBits(&record));
  // slot_ still holds a valid address, so only the release makes this read fail.
  component_.release_interfaces();
  zelvar_msgs::msg::RobotStates msg;
  EXPECT_FALSE(component_.get_values_as_message(msg));
}

TEST_F(ComponentFixture, ACopyReadsTheSameInterfaces)
{
  const auto record = SampleRecord();
  Loan("ABC-123", AddressBits(&record));
  // Copied after the loan: the copy still reads the record through that loan and reports the same
  // single name.
  ZelvarRobotStates copy = component_;
  zelvar_msgs::msg::RobotStates msg;
  ASSERT_TRUE(copy.get_values_as_message(msg));
  EXPECT_EQ(msg.q, record.q);
  EXPECT_EQ(copy.get_state_interface_names(), component_.get_state_interface_names());
}

}  // namespace
