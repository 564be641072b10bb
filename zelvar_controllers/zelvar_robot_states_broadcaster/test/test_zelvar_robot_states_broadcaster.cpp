// The robot-states broadcaster as the controller manager drives it (init, configure, loans, activate, update),
// seen from a subscriber: the seven topics with their names, types, frame ids and values, a busy real-time
// publisher, a missing interface, states the robot has not refreshed, the serial number's checks and
// reconfiguration, and reactivation.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "geometry_msgs/msg/accel_stamped.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/wrench_stamped.hpp"
#include "hardware_interface/handle.hpp"
#include "hardware_interface/loaned_state_interface.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"
#include "zelvar_msgs/msg/robot_states.hpp"
#include "zelvar_robot_states_broadcaster/zelvar_robot_states_broadcaster.hpp"

namespace
{

using namespace std::chrono_literals;
using lifecycle_msgs::msg::State;

class TestableBroadcaster : public zelvar_robot_states_broadcaster::ZelvarRobotStatesBroadcaster
{
public:
  using ZelvarRobotStatesBroadcaster::realtime_robot_states_publisher_;
  using ZelvarRobotStatesBroadcaster::tcp_pose_publisher_;
  using ZelvarRobotStatesBroadcaster::zelvar_robot_states_;
};

// The last message of each topic under one prefix, by stamp.
struct Inbox
{
  std::map<std::string, std::vector<builtin_interfaces::msg::Time>> stamps;  // topic suffix -> stamps seen
  zelvar_msgs::msg::RobotStates states;
  geometry_msgs::msg::PoseStamped tcp_pose, flange_pose;
  geometry_msgs::msg::AccelStamped tcp_velocity;
  geometry_msgs::msg::WrenchStamped ft_sensor, wrench_in_tcp, wrench_in_world;
  std::vector<rclcpp::SubscriptionBase::SharedPtr> subscriptions;

  template<typename MessageT>
  void Listen(rclcpp::Node & node, const std::string & prefix, const std::string & suffix, MessageT & last,
    std::function<builtin_interfaces::msg::Time(const MessageT &)> stamp_of)
  {
    subscriptions.push_back(node.create_subscription<MessageT>("/" + prefix + suffix, rclcpp::QoS(100),
      [this, suffix, &last, stamp_of](const MessageT & m) {
        last = m;
        stamps[suffix].push_back(stamp_of(m));
      }));
  }

  Inbox(rclcpp::Node & node, const std::string & prefix)
  {
    Listen<zelvar_msgs::msg::RobotStates>(node, prefix, "/zelvar_robot_states", states,
      [](const auto & m) {return m.header.stamp;});
    Listen<geometry_msgs::msg::PoseStamped>(node, prefix, "/tcp_pose", tcp_pose,
      [](const auto & m) {return m.header.stamp;});
    Listen<geometry_msgs::msg::AccelStamped>(node, prefix, "/tcp_velocity", tcp_velocity,
      [](const auto & m) {return m.header.stamp;});
    Listen<geometry_msgs::msg::PoseStamped>(node, prefix, "/flange_pose", flange_pose,
      [](const auto & m) {return m.header.stamp;});
    Listen<geometry_msgs::msg::WrenchStamped>(node, prefix, "/ft_sensor_wrench", ft_sensor,
      [](const auto & m) {return m.header.stamp;});
    Listen<geometry_msgs::msg::WrenchStamped>(node, prefix, "/external_wrench_in_tcp", wrench_in_tcp,
      [](const auto & m) {return m.header.stamp;});
    Listen<geometry_msgs::msg::WrenchStamped>(node, prefix, "/external_wrench_in_world", wrench_in_world,
      [](const auto & m) {return m.header.stamp;});
  }

  static constexpr size_t kTopics = 7;

  size_t TopicsWith(int32_t sec) const
  {
    size_t n = 0;
    for (const auto & entry : stamps) {
      for (const auto & s : entry.second) {
        if (s.sec == sec) {
          ++n;
          break;
        }
      }
    }
    return n;
  }
  size_t Received() const
  {
    size_t n = 0;
    for (const auto & entry : stamps) {
      n += entry.second.size();
    }
    return n;
  }
};

class BroadcasterFixture : public ::testing::Test
{
protected:
  static void SetUpTestSuite() {rclcpp::init(0, nullptr);}
  static void TearDownTestSuite() {rclcpp::shutdown();}

  void SetUp() override
  {
    listener_ = std::make_shared<rclcpp::Node>("broadcaster_test_listener");
    executor_.add_node(listener_);
    record_ = Record(1);
    const auto address = reinterpret_cast<std::uintptr_t>(&record_);
    std::memcpy(&address_slot_, &address, sizeof(address_slot_));
  }
  void TearDown() override
  {
    controller_.reset();
    executor_.remove_node(listener_);
    listener_.reset();
  }

  // Created and initialised as the controller manager does; robot_sn (if any) given as from a parameter file.
  void Init(const std::string & robot_sn = "")
  {
    controller_ = std::make_unique<TestableBroadcaster>();
    auto options = rclcpp::NodeOptions().allow_undeclared_parameters(true)
      .automatically_declare_parameters_from_overrides(true);
    if (!robot_sn.empty()) {
      options.parameter_overrides({rclcpp::Parameter("robot_sn", robot_sn)});
    }
    ASSERT_EQ(controller_->init("zelvar_robot_states_broadcaster", "", options),
      controller_interface::return_type::OK);
  }

  uint8_t Configure() {return controller_->configure().id();}

  // Lends the robot-states interface under the given prefix and activates.
  void Activate(const std::string & interface_prefix)
  {
    state_interface_ = std::make_unique<hardware_interface::StateInterface>(
      interface_prefix, "zelvar_robot_states", &address_slot_);
    std::vector<hardware_interface::LoanedStateInterface> states;
    states.emplace_back(*state_interface_);
    controller_->assign_interfaces({}, std::move(states));
    ASSERT_EQ(controller_->get_node()->activate().id(), State::PRIMARY_STATE_ACTIVE);
  }

  void Deactivate()
  {
    ASSERT_EQ(controller_->get_node()->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
    controller_->release_interfaces();
  }

  // One cycle at `sec` seconds; unless `stale`, the robot has sent new states since the last cycle (its own
  // stamp moves to the same second).
  controller_interface::return_type Update(int32_t sec, bool stale = false)
  {
    if (!stale) {
      record_.timestamp.first = sec;
    }
    return controller_->update(rclcpp::Time(sec, 500u, RCL_ROS_TIME), rclcpp::Duration(0, 2000000));
  }

  // Cycles at `sec` until one of them takes the message: a cycle finds the real-time publisher busy while its
  // thread still looks at the message the cycle before gave back (unlock() wakes it), and skips with OK. The cycle
  // that took it stamped the message with its time. Returns that cycle's result.
  controller_interface::return_type UpdateTaken(int32_t sec, bool stale = false)
  {
    auto & rt = *controller_->realtime_robot_states_publisher_;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (true) {
      const auto result = Update(sec, stale);
      rt.lock();
      const bool taken = rt.msg_.header.stamp.sec == sec;
      rt.unlock();
      if (taken) {
        return result;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no cycle at " << sec << " took the message";
        return result;
      }
      std::this_thread::sleep_for(1ms);  // time for the publisher's thread to look
    }
  }

  // Until the real-time publisher takes the message again, bounded; it is given back at once.
  bool PublisherFreeWithin(std::chrono::milliseconds bound)
  {
    auto & rt = *controller_->realtime_robot_states_publisher_;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!rt.trylock()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    rt.unlock();
    return true;
  }

  bool SpinUntil(const std::function<bool()> & condition, std::chrono::milliseconds bound = 5000ms)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      executor_.spin_once(5ms);
    }
    return condition();
  }

  // Updates once per stamp second from `first` on until every topic has delivered one of them (discovery takes a
  // moment); returns the next free second.
  int32_t UpdateUntilAllTopicsArrive(Inbox & inbox, int32_t first)
  {
    int32_t sec = first;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(Update(sec), controller_interface::return_type::OK);
      ++sec;
      SpinUntil([] {return false;}, 20ms);
      if (inbox.stamps.size() == Inbox::kTopics) {
        return sec;
      }
    }
    ADD_FAILURE() << "not every topic arrived";
    return sec;
  }

  // Cycles at `sec` (the robot's states refreshed once) until every topic has delivered that second's message: a
  // cycle the publisher is still busy for publishes nothing and is run again.
  bool PublishedAt(Inbox & inbox, int32_t sec)
  {
    return SpinUntil([&] {
        if (inbox.TopicsWith(sec) == 0) {
          EXPECT_EQ(Update(sec), controller_interface::return_type::OK);
        }
        return inbox.TopicsWith(sec) == Inbox::kTopics;
      });
  }

  static zelvar::jmk::RobotStates Record(double base)
  {
    zelvar::jmk::RobotStates r;
    r.timestamp = {42, 7u};
    r.q = {base, base + 0.1, base + 0.2, base + 0.3, base + 0.4, base + 0.5, base + 0.6};
    r.tau_ext = {base * 2};
    r.temperature = {36.6};
    r.tcp_pose = {1, 2, 3, 0.5, 0.1, 0.2, 0.3};
    r.tcp_vel = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    r.flange_pose = {4, 5, 6, 0.7, 0.8, 0.9, 1.0};
    r.ft_sensor_raw = {11, 12, 13, 14, 15, 16};
    r.ext_wrench_in_tcp = {21, 22, 23, 24, 25, 26};
    r.ext_wrench_in_world = {31, 32, 33, 34, 35, 36};
    r.ext_wrench_in_tcp_raw = {41, 42, 43, 44, 45, 46};
    r.ext_wrench_in_world_raw = {51, 52, 53, 54, 55, 56};
    return r;
  }

  rclcpp::Node::SharedPtr listener_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  zelvar::jmk::RobotStates record_;
  double address_slot_ = 0.0;
  std::unique_ptr<hardware_interface::StateInterface> state_interface_;
  std::unique_ptr<TestableBroadcaster> controller_;
};

TEST_F(BroadcasterFixture, PublishesEveryTopicWithItsNameFramesAndValues)
{
  Init("ABC-123");
  EXPECT_TRUE(controller_->state_interface_configuration().names.empty());  // nothing to claim before configure
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(controller_->command_interface_configuration().type,
    controller_interface::interface_configuration_type::NONE);
  auto config = controller_->state_interface_configuration();
  EXPECT_EQ(config.type, controller_interface::interface_configuration_type::INDIVIDUAL);
  EXPECT_EQ(config.names, std::vector<std::string>{"ABC-123/zelvar_robot_states"});

  Inbox inbox(*listener_, "ABC_123");
  Activate("ABC-123");
  int32_t sec = UpdateUntilAllTopicsArrive(inbox, 100);

  record_ = Record(3.0);
  ASSERT_EQ(Update(sec), controller_interface::return_type::OK);
  ASSERT_TRUE(SpinUntil([&] {return inbox.TopicsWith(sec) == Inbox::kTopics;}));

  const auto & m = inbox.states;
  EXPECT_EQ(m.header.stamp.sec, sec);
  EXPECT_EQ(m.header.stamp.nanosec, 500u);
  EXPECT_EQ(m.header.frame_id, "");
  for (const auto * header : {&m.tcp_pose.header, &m.tcp_vel.header, &m.flange_pose.header,
      &m.ft_sensor_raw.header, &m.ext_wrench_in_tcp.header, &m.ext_wrench_in_world.header,
      &m.ext_wrench_in_tcp_raw.header, &m.ext_wrench_in_world_raw.header})
  {
    EXPECT_EQ(header->stamp, m.header.stamp);
  }
  EXPECT_EQ(m.robot_timestamp.sec, sec);
  EXPECT_EQ(m.robot_timestamp.nanosec, 7u);
  EXPECT_EQ(m.q, record_.q);
  EXPECT_EQ(m.tau_ext, std::vector<double>{6.0});
  EXPECT_TRUE(m.theta.empty());
  EXPECT_EQ(m.ext_wrench_in_tcp_raw.header.frame_id, "ABC-123_flange");
  EXPECT_EQ(m.ext_wrench_in_world_raw.header.frame_id, "world");
  EXPECT_EQ(m.ext_wrench_in_tcp_raw.wrench.force.x, 41);
  EXPECT_EQ(m.ext_wrench_in_world_raw.wrench.torque.z, 56);

  EXPECT_EQ(inbox.tcp_pose.header.frame_id, "world");
  EXPECT_EQ(inbox.tcp_pose.pose.position.z, 3);
  EXPECT_EQ(inbox.tcp_pose.pose.orientation.w, 0.5);
  EXPECT_EQ(inbox.tcp_pose.pose.orientation.x, 0.1);
  EXPECT_EQ(inbox.tcp_pose.pose.orientation.z, 0.3);
  EXPECT_EQ(inbox.flange_pose.header.frame_id, "world");
  EXPECT_EQ(inbox.flange_pose.pose.orientation.w, 0.7);
  EXPECT_EQ(inbox.flange_pose.pose.orientation.z, 1.0);
  EXPECT_EQ(inbox.tcp_velocity.header.frame_id, "world");
  EXPECT_EQ(inbox.tcp_velocity.accel.linear.x, 0.1);
  EXPECT_EQ(inbox.tcp_velocity.accel.angular.z, 0.6);
  EXPECT_EQ(inbox.ft_sensor.header.frame_id, "ABC-123_flange");
  EXPECT_EQ(inbox.ft_sensor.wrench.force.x, 11);
  EXPECT_EQ(inbox.ft_sensor.wrench.torque.z, 16);
  EXPECT_EQ(inbox.wrench_in_tcp.header.frame_id, "ABC-123_flange");
  EXPECT_EQ(inbox.wrench_in_tcp.wrench.force.y, 22);
  EXPECT_EQ(inbox.wrench_in_world.header.frame_id, "world");
  EXPECT_EQ(inbox.wrench_in_world.wrench.torque.x, 34);
  for (const auto * part : {&inbox.tcp_pose.header, &inbox.flange_pose.header, &inbox.tcp_velocity.header,
      &inbox.ft_sensor.header, &inbox.wrench_in_tcp.header, &inbox.wrench_in_world.header})
  {
    EXPECT_EQ(part->stamp, m.header.stamp);
  }
}

TEST_F(BroadcasterFixture, BusyRealtimePublisherSkipsTheWholeCycle)
{
  Init("ABC-123");
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  Inbox inbox(*listener_, "ABC_123");
  Activate("ABC-123");
  int32_t sec = UpdateUntilAllTopicsArrive(inbox, 100);

  // The message held elsewhere: the cycle returns at once, OK, and sends nothing, not even the parts.
  const int32_t busy = sec + 1;
  const int32_t after = sec + 2;
  controller_->realtime_robot_states_publisher_->lock();
  EXPECT_EQ(Update(busy), controller_interface::return_type::OK);
  controller_->realtime_robot_states_publisher_->unlock();
  // The next free cycle publishes again; its messages come after anything of the busy one.
  ASSERT_TRUE(PublishedAt(inbox, after));
  EXPECT_EQ(inbox.TopicsWith(busy), 0u);
}

TEST_F(BroadcasterFixture, MissingRobotStatesInterfaceFailsEveryCycleAndPublishesNothing)
{
  Init("ABC-123");
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  Inbox inbox(*listener_, "ABC_123");
  Activate("XYZ-9");  // the hardware plug-in runs another robot

  // Every cycle that takes the message fails, with both lines; a cycle skipped as busy says nothing.
  LogCapture log;
  for (int32_t sec = 1; sec <= 3; ++sec) {
    EXPECT_EQ(UpdateTaken(sec), controller_interface::return_type::ERROR);
  }
  EXPECT_EQ(log.count(RCUTILS_LOG_SEVERITY_ERROR, "ZelvarRobotStates", "Robot states interface not found."), 3u);
  EXPECT_EQ(log.count(RCUTILS_LOG_SEVERITY_ERROR, "zelvar_robot_states_broadcaster",
    "Failed to get zevlar robot states via zelvar robot states interface."), 3u);
  // The message is given back each time: the publisher is free again.
  ASSERT_TRUE(PublisherFreeWithin(2000ms));

  // An address of 0 is refused the same way.
  Deactivate();
  address_slot_ = 0.0;
  Activate("ABC-123");
  log.clear();
  EXPECT_EQ(UpdateTaken(4), controller_interface::return_type::ERROR);
  EXPECT_EQ(log.count(RCUTILS_LOG_SEVERITY_ERROR, "ZelvarRobotStates", "Robot states interface not found."), 1u);

  SpinUntil([] {return false;}, 300ms);
  EXPECT_EQ(inbox.Received(), 0u);
}

TEST_F(BroadcasterFixture, EmptySerialNumberRefusesConfiguration)
{
  LogCapture log;
  Init();
  EXPECT_EQ(Configure(), State::PRIMARY_STATE_UNCONFIGURED);
  EXPECT_EQ(log.count(RCUTILS_LOG_SEVERITY_ERROR, "zelvar_robot_states_broadcaster",
    "'robot_sn' parameter has to be specified."), 1u);
  EXPECT_EQ(controller_->realtime_robot_states_publisher_, nullptr);
  EXPECT_EQ(controller_->tcp_pose_publisher_, nullptr);
  EXPECT_TRUE(controller_->state_interface_configuration().names.empty());
  EXPECT_EQ(Update(1), controller_interface::return_type::OK);  // nothing to publish through
}

// Reconfigured with the same serial number the component stays; with a corrected one the topics, the claimed
// interface and the flange frames all follow the new serial number (the old interface would not be found).
TEST_F(BroadcasterFixture, ReconfigurationWithACorrectedSerialNumberFollowsItEverywhere)
{
  Init();
  // Set between init and configure: configuration uses it.
  ASSERT_TRUE(controller_->get_node()->set_parameter(rclcpp::Parameter("robot_sn", "ABC-123")).successful);
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  const auto * first_component = controller_->zelvar_robot_states_.get();

  ASSERT_EQ(controller_->get_node()->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(controller_->zelvar_robot_states_.get(), first_component);

  ASSERT_EQ(controller_->get_node()->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_TRUE(controller_->get_node()->set_parameter(rclcpp::Parameter("robot_sn", "XYZ-9")).successful);
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(controller_->state_interface_configuration().names,
    std::vector<std::string>{"XYZ-9/zelvar_robot_states"});

  Inbox old_topics(*listener_, "ABC_123");
  Inbox inbox(*listener_, "XYZ_9");
  Activate("XYZ-9");
  UpdateUntilAllTopicsArrive(inbox, 100);
  EXPECT_EQ(inbox.ft_sensor.header.frame_id, "XYZ-9_flange");
  EXPECT_EQ(inbox.states.ext_wrench_in_tcp.header.frame_id, "XYZ-9_flange");
  EXPECT_EQ(old_topics.Received(), 0u);
}

TEST(RobotStamp, NewOnlyWhenTheRobotsOwnStampMovedOn)
{
  using B = zelvar_robot_states_broadcaster::ZelvarRobotStatesBroadcaster;
  struct Case {const char * name; std::optional<B::RobotStamp> last; B::RobotStamp stamp; bool fresh;};
  const std::vector<Case> cases{
    {"first states", std::nullopt, {42, 7u}, true},
    {"never filled", std::nullopt, {0, 0u}, false},
    {"same stamp", B::RobotStamp{42, 7u}, {42, 7u}, false},
    {"nanoseconds moved", B::RobotStamp{42, 7u}, {42, 8u}, true},
    {"seconds moved", B::RobotStamp{42, 7u}, {43, 7u}, true},
    {"robot clock set back", B::RobotStamp{42, 7u}, {41, 0u}, true},
    {"back to never filled", B::RobotStamp{42, 7u}, {0, 0u}, false},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(B::IsNewRobotStamp(c.last, c.stamp), c.fresh) << c.name;
  }
}

// States the robot has not refreshed (the hardware stopped reading, or nothing new came) are not published again
// with fresh stamps: the seven topics fall silent until the robot's own stamp moves on.
TEST_F(BroadcasterFixture, StatesTheRobotHasNotRefreshedAreNotPublished)
{
  Init("ABC-123");
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  Inbox inbox(*listener_, "ABC_123");
  Activate("ABC-123");
  int32_t sec = UpdateUntilAllTopicsArrive(inbox, 100);

  // Each stale cycle takes the message (the previous one sent), so only the stale check keeps it quiet.
  const int32_t stale_from = sec;
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(UpdateTaken(sec++, true), controller_interface::return_type::OK);
  }
  // The publisher is given back: the next fresh cycle publishes, and its messages come after anything of the
  // stale ones.
  const int32_t fresh = sec;
  ASSERT_TRUE(PublishedAt(inbox, fresh));
  for (int32_t s = stale_from; s < fresh; ++s) {
    EXPECT_EQ(inbox.TopicsWith(s), 0u) << "stale cycle " << s;
  }
  EXPECT_EQ(inbox.states.robot_timestamp.sec, fresh);

  // A record no sample has filled (all zero) is never published.
  record_ = zelvar::jmk::RobotStates();
  const int32_t empty = fresh + 1;
  EXPECT_EQ(UpdateTaken(empty, true), controller_interface::return_type::OK);
  record_ = Record(1);
  ASSERT_TRUE(PublishedAt(inbox, empty + 1));
  EXPECT_EQ(inbox.TopicsWith(empty), 0u);
}

TEST_F(BroadcasterFixture, DeactivateAndActivateAgainWithoutConfigure)
{
  Init("ABC-123");
  ASSERT_EQ(Configure(), State::PRIMARY_STATE_INACTIVE);
  Inbox inbox(*listener_, "ABC_123");
  Activate("ABC-123");
  int32_t sec = UpdateUntilAllTopicsArrive(inbox, 100);

  Deactivate();
  Activate("ABC-123");
  ASSERT_TRUE(PublishedAt(inbox, sec));
}

}  // namespace
