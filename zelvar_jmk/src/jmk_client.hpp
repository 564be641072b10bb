// The SDK's one connection to one robot server: two DDS participants, the six services that carry all traffic
// with the robot, the heartbeat publisher, and two monitor threads (connection with heartbeat, timeliness).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "motion_commands_pub.hpp"
#include "operations_rpc.hpp"
#include "realtime_states_sub.hpp"
#include "std_msgs/msg/BoolPubSubTypes.h"
#include "wvk_data_rpc.hpp"
#include "wvk_data_stream.hpp"
#include "wvk_log_event.hpp"
#include "zelvar/jmk/qor_state.hpp"

namespace zelvar {
namespace jmk_impl {

class PeerInstanceWatch;

// The robot API reads the flags and writes the limit directly, and calls the services' operations. Members are
// constructed in declaration order and destroyed in reverse: services before the participants they live on.
class JMKClient
{
public:
  // Creates both participants (domain 10). Throws what the participant nodes throw.
  JMKClient(const std::vector<std::string>& network_interface_whitelist, bool verbose);
  JMKClient(const JMKClient&) = delete;
  JMKClient& operator=(const JMKClient&) = delete;
  // How long the client's end waits for replies still owed to its calls by a robot that is heard from.
  static constexpr std::chrono::milliseconds kSettleAtEnd{2000};

  // Stops and joins the monitors, waits up to kSettleAtEnd for owed replies, then releases the services and the
  // participants.
  virtual ~JMKClient();

  // Binds the services to the robot's topics; unless lite, starts the monitors and waits up to 2 s for the
  // connection. Throws std::runtime_error when a service fails to start or the robot is not found.
  void Init(const std::string& serial_number, bool lite);

  // The service start-up of Init: stops at the first service whose status is a failure and returns it.
  QorSt InitMiddleware(const std::string& serial_number, bool lite);

  // Monitor thread bodies; run until stop_monitors is set.
  void MonitorConnection(const RealtimeStatesSub& rt_states_sub);
  void MonitorTimeliness(RealtimeStatesSub& rt_states_sub);

  zelvar::middleware2::DefaultNode default_node;
  zelvar::middleware2::RealtimeUdpNode rt_udp_node;
  WVKDataRpc wvk_data_rpc;
  WVKDataStream wvk_data_stream;
  WVKLogEvent wvk_log_event;
  RealtimeStatesSub rt_states_sub;
  MotionCommandsPub motion_cmds_pub;
  OperationsRPC operations_rpc;

private:
  std::thread connection_monitor;
  std::thread timeliness_monitor;

public:
  // True while real-time states samples keep arriving (never on a lite client).
  std::atomic<bool> connected{false};
  // True while the timeliness failures of the last second exceed the limit.
  std::atomic<bool> timeliness_limit_reached{false};

private:
  std::atomic<bool> stop_monitors{false};
  std::shared_ptr<zelvar::middleware2::FastDDSPublisher<std_msgs::msg::BoolPubSubType>> heartbeat_pub;
  // Warns when another full instance writes the same robot's heartbeat; none on a lite client.
  std::unique_ptr<PeerInstanceWatch> peer_watch;
  bool verbose;

public:
  // Limit in percent of 1000 failures per second; written by the robot API, read by the timeliness monitor.
  std::atomic<double> timeliness_failure_limit{2.0};

private:
  // (monotonic time in ns, failure counter) of the last second, oldest first; timeliness monitor only.
  std::deque<std::pair<int64_t, uint64_t>> timeliness_window;
};

}  // namespace jmk_impl
}  // namespace zelvar
