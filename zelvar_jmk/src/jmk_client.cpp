#include "jmk_client.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <stdexcept>

#include "jmk_topics.hpp"
#include "middleware2/pause.hpp"
#include "peer_instance_watch.hpp"

namespace zelvar {
namespace jmk_impl {

namespace {

constexpr auto kConnectionPassPeriod = std::chrono::milliseconds(50);
constexpr unsigned kSilenceStepMs = 50;
constexpr unsigned kSilenceLimitMs = 1000;
constexpr auto kTimelinessPassPeriod = std::chrono::milliseconds(1);
constexpr int64_t kTimelinessWindowNs = 1'000'000'000;
constexpr int kConnectChecks = 10;
constexpr auto kConnectCheckPeriod = std::chrono::milliseconds(200);

bool Failed(const QorSt& st) { return st.value > 299999; }

}  // namespace

std::string TopicSuffix(const std::string& serial_number)
{
  std::string suffix = serial_number;
  for (char& c : suffix) {
    if (c == '-') {
      c = '_';
    }
  }
  return suffix;
}

JMKClient::JMKClient(const std::vector<std::string>& network_interface_whitelist, bool verbose)
  : default_node("zelvar_jmk_default_node", 0, 10, network_interface_whitelist),
    rt_udp_node("zelvar_jmk_rt_udp_node", 10, network_interface_whitelist),
    verbose(verbose)
{
}

JMKClient::~JMKClient()
{
  stop_monitors.exchange(true);
  if (connection_monitor.joinable()) {
    connection_monitor.join();
    spdlog::debug("Connection monitor thread exited");
  }
  if (timeliness_monitor.joinable()) {
    timeliness_monitor.join();
    spdlog::debug("Timeliness monitor thread exited");
  }
  // Replies still owed to this client's calls are waited for a while, so that the program settles them itself
  // rather than leave them to the next caller of the robot on this machine: a late reply of a robot that is heard
  // comes soon after its time-out, if at all. A robot that is silent is not waited for, and the wait is bounded, so
  // that no end of a program hangs on the robot; what is still owed then stays in the lock's record for the next
  // caller, who waits for it before it sends.
  const auto settle_until = std::chrono::steady_clock::now() + kSettleAtEnd;
  operations_rpc.Settle(settle_until);
  wvk_data_rpc.Settle(settle_until);
  // The data-kit client goes after the states subscriber whose count tells it that the robot is heard.
  wvk_data_rpc.SetRobotActivity({});
  if (verbose) {
    spdlog::info(">>>>> Zelvar JMK exited <<<<<");
  }
  // The members go in reverse order: the heartbeat publisher, the services, then the participants.
}

QorSt JMKClient::InitMiddleware(const std::string& serial_number, bool lite)
{
  const std::string suffix = TopicSuffix(serial_number);
  spdlog::debug("[zelvar::jmk::Robot] Middleware topic suffix: [{}]", suffix);
  spdlog::debug("[zelvar::jmk::Robot] Starting communication services ...");

  if (!lite) {
    auto publisher = std::make_shared<zelvar::middleware2::FastDDSPublisher<std_msgs::msg::BoolPubSubType>>(
        rt_udp_node.participant, kHeartbeatTopicPrefix + suffix);
    publisher->InitializeRealtimeSocketProfile(false);
    zelvar::middleware2::PauseAfterEndpoint();
    heartbeat_pub = std::move(publisher);
    peer_watch = std::make_unique<PeerInstanceWatch>(rt_udp_node.participant, "rt/" + kHeartbeatTopicPrefix + suffix,
                                                     serial_number);

    const QorSt st = motion_cmds_pub.Init(rt_udp_node, suffix);
    if (Failed(st)) return st;
  }
  {
    const QorSt st = rt_states_sub.Init(rt_udp_node, suffix);
    if (Failed(st)) return st;
  }
  {
    const QorSt st = operations_rpc.Init(default_node, suffix);
    if (Failed(st)) return st;
    // The remote calls tell a silent robot by its real-time states.
    operations_rpc.SetRobotActivity([this] { return rt_states_sub.ReceiveCount(); });
  }
  if (!lite) {
    QorSt st = wvk_data_stream.Init(rt_udp_node, suffix);
    if (Failed(st)) return st;
    st = wvk_log_event.Init(default_node, suffix);
    if (Failed(st)) return st;
  }
  {
    const QorSt st = wvk_data_rpc.Init(default_node, suffix);
    if (Failed(st)) return st;
    wvk_data_rpc.SetRobotActivity([this] { return rt_states_sub.ReceiveCount(); });
  }
  spdlog::debug("[zelvar::jmk::Robot] Communication services started");
  return _MakeQorState(QOR_OK);
}

void JMKClient::Init(const std::string& serial_number, bool lite)
{
  if (InitMiddleware(serial_number, lite).value != QOR_OK) {
    throw std::runtime_error("[zelvar::jmk::Robot] Failed to start communication services");
  }
  if (lite) {
    return;
  }
  connection_monitor = std::thread(&JMKClient::MonitorConnection, this, std::cref(rt_states_sub));
  timeliness_monitor = std::thread(&JMKClient::MonitorTimeliness, this, std::ref(rt_states_sub));
  if (verbose) {
    spdlog::info("[zelvar::jmk::Robot] Searching for [{}] ...", serial_number);
  }
  for (int i = 0; i < kConnectChecks; ++i) {
    if (connected.load()) {
      return;
    }
    std::this_thread::sleep_for(kConnectCheckPeriod);
  }
  if (connected.load()) {
    return;
  }
  throw std::runtime_error(
      "[zelvar::jmk::Robot] Failed to connect to [" + serial_number +
      "]. Please check that: a) Remote mode (Ethernet) is enabled on the target robot; b) Ethernet connection "
      "with the target robot is established; c) The specified serial number of the target robot is correct; d) "
      "No firewall is active or this JMK program is whitelisted; e) JMK version is compatible with the target "
      "robot's software version");
}

void JMKClient::MonitorConnection(const RealtimeStatesSub& states_sub)
{
  std_msgs::msg::Bool heartbeat;  // data false, never changed
  uint64_t last_count = 0;
  uint64_t last_restarts = 0;
  unsigned silence_ms = kSilenceLimitMs;
  bool was_connected = false;
  // heartbeat_pub was set before this thread started and is not changed while it runs.
  auto* writer = heartbeat_pub ? heartbeat_pub->writer() : nullptr;
  while (!stop_monitors.load()) {
    std::this_thread::sleep_for(kConnectionPassPeriod);

    if ((writer == nullptr || !writer->write(&heartbeat)) && verbose) {
      spdlog::warn("[zelvar::jmk::Robot] Missed 1 heartbeat signal transmission");
    }

    const uint64_t restarts = states_sub.RestartCount();
    if (restarts != last_restarts) {
      last_restarts = restarts;
      if (verbose) {
        spdlog::warn("[zelvar::jmk::Robot] The robot was restarted: what was set on it before (enabling, control "
                     "mode, tool, outputs) is gone");
      }
    }
    const uint64_t count = states_sub.ReceiveCount();
    if (count != last_count) {
      last_count = count;
      silence_ms = 0;
      connected.exchange(true);
      if (!was_connected) {
        was_connected = true;
        if (verbose) {
          spdlog::info("[zelvar::jmk::Robot] Connected to the robot");
        }
      }
      continue;
    }
    if (silence_ms <= kSilenceLimitMs) {
      silence_ms += kSilenceStepMs;
    }
    if (silence_ms > kSilenceLimitMs) {
      connected.exchange(false);
      if (was_connected) {
        was_connected = false;
        if (verbose) {
          spdlog::warn("[zelvar::jmk::Robot] Disconnected from the robot, waiting for reconnection ...");
        }
      }
    } else {
      connected.exchange(true);
    }
  }
}

void JMKClient::MonitorTimeliness(RealtimeStatesSub& states_sub)
{
  while (!stop_monitors.load()) {
    // The window starts with the first sample received: before it the counter reads 0, and a robot whose
    // counter is already high would otherwise look like a burst of failures right after connecting.
    if (states_sub.ReceiveCount() == 0) {
      timeliness_window.clear();
      timeliness_limit_reached.exchange(false);
      std::this_thread::sleep_for(kTimelinessPassPeriod);
      continue;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const uint64_t failures_now = states_sub.TimelinessFailures();
    // A counter lower than the last one read: the robot restarted its count (it was restarted while this client
    // lives). The window starts again from here, or the jump back would count as a burst of failures.
    if (!timeliness_window.empty() && failures_now < timeliness_window.back().second) {
      timeliness_window.clear();
    }
    timeliness_window.emplace_back(now, failures_now);
    while (timeliness_window.front().first < now - kTimelinessWindowNs) {
      timeliness_window.pop_front();
    }
    // Low 32 bits, modulo 2^32: a counter that wraps within the window still gives the small difference.
    const uint32_t newest = static_cast<uint32_t>(timeliness_window.back().second);
    const uint32_t oldest = static_cast<uint32_t>(timeliness_window.front().second);
    const double failures = static_cast<double>(static_cast<uint32_t>(newest - oldest));
    timeliness_limit_reached.exchange(failures > 1000.0 * timeliness_failure_limit.load() * 0.01);
    std::this_thread::sleep_for(kTimelinessPassPeriod);
  }
}

}  // namespace jmk_impl
}  // namespace zelvar
