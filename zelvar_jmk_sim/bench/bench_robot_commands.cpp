// Motion commands of the robot API against the simulated robot, over the loopback network:
//   - BM_StreamJointTorque, BM_SendJointPosition: cost on the caller's thread of one accepted command (the two
//     commands a 1 kHz control loop gives), and heap allocations per command once the first has been sent
//     (counter allocs_per_cmd; goal 0);
//   - BM_CommandLatency: from the call to the simulated robot receiving the command, beside a raw Fast DDS write
//     of the same record with the same QoS to the same robot (counters sdk_/raw_ median and p99 in microseconds).
// ZELVAR_BENCH_SAMPLES sets the commands per benchmark (default 2000); the smoke test runs a few.
#include <benchmark/benchmark.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "middleware2/qos_profiles.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "zelvar/jmk/robot.hpp"
#include "zelvar_sim/sim_robot.hpp"
#include "zelvar_test/private_network.hpp"

// ---- heap allocations of the calling thread ----
// Sanitizer builds keep their own allocator (they pair every allocation with its release themselves), so the count
// is taken only in plain builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVAR_COUNT_ALLOCATIONS 0
#else
#define ZELVAR_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;
}  // namespace

#if ZELVAR_COUNT_ALLOCATIONS
// The replacements below pair malloc with free throughout; GCC cannot see that across inlined library code.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size)
{
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

namespace dds = eprosima::fastdds::dds;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kSerial = "Tavin4-000123";

size_t Samples()
{
  const char* text = std::getenv("ZELVAR_BENCH_SAMPLES");
  const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return n > 0 ? static_cast<size_t>(n) : 2000;
}

double Percentile(std::vector<double> values, double p)
{
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5))];
}

// One operational simulated robot and one robot handle for every benchmark.
struct Bench
{
  Bench() : sim(Config()), robot(kSerial, {"127.0.0.1"}, false, false) {}
  static zelvar_sim::SimConfig Config()
  {
    zelvar_sim::SimConfig config;
    config.serial = kSerial;
    config.start_enabled = true;
    config.intra_process = false;
    return config;
  }
  zelvar_sim::SimRobot sim;
  zelvar::jmk::Robot robot;
};

std::unique_ptr<Bench> g_bench;

Bench& Env()
{
  if (!g_bench) g_bench = std::make_unique<Bench>();
  return *g_bench;
}

void SwitchTo(zelvar::jmk::Mode mode)
{
  auto& env = Env();
  env.robot.SwitchMode(mode);
  const auto deadline = Clock::now() + 3s;
  while (env.robot.mode() != mode && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

// Runs one command per iteration; allocations are counted from the second command on.
template <class Send>
void CallerCost(benchmark::State& state, zelvar::jmk::Mode mode, Send send)
{
  SwitchTo(mode);
  send();
  t_allocations = 0;
  t_counting = true;
  for (auto _ : state) {
    send();
  }
  t_counting = false;
  if (ZELVAR_COUNT_ALLOCATIONS) {
    state.counters["allocs_per_cmd"] =
        static_cast<double>(t_allocations) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  }
  Env().sim.log().Clear();
}

void BM_StreamJointTorque(benchmark::State& state)
{
  const std::vector<double> torques{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  CallerCost(state, zelvar::jmk::RT_JOINT_TORQUE, [&] { Env().robot.StreamJointTorque(torques, true, true, 100.0); });
}

void BM_SendJointPosition(benchmark::State& state)
{
  const std::vector<double> q{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  const std::vector<double> zeros(7, 0.0), max_vel(7, 1.0), max_acc(7, 4.0);
  CallerCost(state, zelvar::jmk::NRT_JOINT_POSITION, [&] { Env().robot.SendJointPosition(q, zeros, max_vel, max_acc); });
}

void BM_CommandLatency(benchmark::State& state)
{
  auto& env = Env();
  SwitchTo(zelvar::jmk::NRT_JOINT_POSITION);

  // The raw writer: a participant of its own, the SDK's real-time profile with synchronous writes.
  zelvar::middleware2::RealtimeUdpNode raw_node("bench_raw_commands", 10, {"127.0.0.1"});
  dds::TypeSupport type(new jmk_msgs::msg::MotionCommandsPubSubType());
  type.register_type(raw_node.participant);
  dds::Topic* topic = raw_node.participant->create_topic(env.sim.TopicName(zelvar_sim::Endpoint::kMotionCommands),
                                                         type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
  dds::Publisher* publisher = raw_node.participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  dds::DataWriterQos qos = publisher->get_default_datawriter_qos();
  zelvar::middleware2::ApplyRealtimeSocketProfile(qos, true);
  dds::DataWriter* writer = publisher->create_datawriter(topic, qos);
  env.sim.WaitMatched(zelvar_sim::Endpoint::kMotionCommands, 2, 5s);
  std::this_thread::sleep_for(100ms);

  const std::vector<double> q{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  const std::vector<double> zeros(7, 0.0), max_vel(7, 1.0), max_acc(7, 4.0);
  jmk_msgs::msg::MotionCommands raw_sample;
  raw_sample.joint_commands().position() = std::vector<float>(q.begin(), q.end());
  raw_sample.joint_commands().velocity() = std::vector<float>(7, 0.0f);
  raw_sample.joint_commands().max_vel() = std::vector<float>(7, 1.0f);
  raw_sample.joint_commands().max_acc() = std::vector<float>(7, 4.0f);

  // Time from the call to the robot's receipt of the newest command, or a negative value when it was lost.
  const auto latency = [&](auto&& send) {
    const size_t before = env.sim.log().MotionCommands().size();
    const auto t0 = Clock::now();
    send();
    if (!env.sim.log().WaitForMotionCommands(before + 1, 100ms)) return -1.0;
    const auto received = env.sim.log().MotionCommands()[before].time;
    return std::chrono::duration<double, std::micro>(received - t0).count();
  };

  std::vector<double> sdk_us, raw_us;
  size_t lost = 0;
  for (auto _ : state) {
    env.sim.log().Clear();
    for (size_t i = 0; i < Samples(); ++i) {
      const auto sdk_send = [&] { env.robot.SendJointPosition(q, zeros, max_vel, max_acc); };
      const auto raw_send = [&] {
        raw_sample.sequence_num(raw_sample.sequence_num() + 1);
        writer->write(&raw_sample);
      };
      // Alternate which goes first, so that neither always finds the path warm.
      double s = 0, r = 0;
      if (i % 2 == 0) {
        s = latency(sdk_send);
        r = latency(raw_send);
      } else {
        r = latency(raw_send);
        s = latency(sdk_send);
      }
      if (s < 0 || r < 0) {
        ++lost;
      } else {
        sdk_us.push_back(s);
        raw_us.push_back(r);
      }
      if (i % 200 == 199) env.sim.log().Clear();
      std::this_thread::sleep_for(1ms);  // one command per cycle of a 1 kHz loop
    }
  }
  state.counters["sdk_median_us"] = Percentile(sdk_us, 0.5);
  state.counters["sdk_p99_us"] = Percentile(sdk_us, 0.99);
  state.counters["raw_median_us"] = Percentile(raw_us, 0.5);
  state.counters["raw_p99_us"] = Percentile(raw_us, 0.99);
  state.counters["lost"] = static_cast<double>(lost);
  publisher->delete_datawriter(writer);
  raw_node.participant->delete_publisher(publisher);
  raw_node.participant->delete_topic(topic);
  env.sim.log().Clear();
}

BENCHMARK(BM_StreamJointTorque)->Iterations(static_cast<int64_t>(Samples()))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendJointPosition)->Iterations(static_cast<int64_t>(Samples()))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  zelvar_test::RequirePrivateNetwork();
  // Over the loopback network, as between a robot and its client, before any participant exists.
  zelvar_sim::DisableIntraProcessDelivery();
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_bench.reset();  // the robot and the simulated robot go before Fast DDS's own statics
  return 0;
}
