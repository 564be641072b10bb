// Latency of the client services against raw Fast DDS endpoints of the same QoS, in one run and over the loopback
// network (intra-process delivery off):
//   - states path: from a robot-side write of a real-time states sample to the sample being readable through
//     RealtimeStatesSub, beside a raw best-effort reader of the same topic that sees the very same writes;
//   - remote call: OperationsRPC::GeneralCall against a raw request writer / reply reader pair, both answered by
//     the same raw replier.
// Reported as counters: median and 99th percentile in microseconds. ZELVAR_BENCH_SAMPLES sets the samples per
// benchmark (default 1000).
#include <benchmark/benchmark.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastrtps/attributes/LibrarySettingsAttributes.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jmk_client.hpp"
#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "jmk_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "jmk_topics.hpp"
#include "middleware2/default_node.hpp"
#include "middleware2/qos_profiles.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "zelvar_test/private_network.hpp"

namespace {

namespace dds = eprosima::fastdds::dds;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Appended to both benchmarks' topic prefixes, so that the SDK services and the raw endpoints
// built here end up on the same topic names.
const std::string kSuffix = "Bench_000001";

size_t Samples()
{
  const char* text = std::getenv("ZELVAR_BENCH_SAMPLES");
  // Unset, unparsable, zero or negative text gives n <= 0 and so the default. For example, "abc"
  // parses to 0 and "-5" to -5, and both yield 1000.
  const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return n > 0 ? static_cast<size_t>(n) : 1000;
}

double Percentile(std::vector<double> values, double p)
{
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  // Nearest rank, rounded half up and clamped to the last element. With 1000 values, p = 0.5 gives
  // 499.5 + 0.5, so index 500, and p = 0.99 gives 989.01 + 0.5, so index 989. The vector is taken
  // by value, so sorting leaves the caller's samples in their order.
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

void Report(benchmark::State& state, const std::string& name, const std::vector<double>& us)
{
  // Counter names carry the prefix, e.g. "sdk_median_us" and "raw_p99_us", so both sides of one
  // benchmark show side by side.
  state.counters[name + "_median_us"] = Percentile(us, 0.5);
  state.counters[name + "_p99_us"] = Percentile(us, 0.99);
}

// A raw writer or reader on a participant of the SDK's nodes, with one of the SDK's QoS profiles.
template <class PubSubType>
struct RawTopic
{
  // The TypeSupport takes ownership of the new PubSubType. The type is registered on this
  // participant before the topic is created, because create_topic needs the type name known there.
  RawTopic(dds::DomainParticipant* p, const std::string& name) : participant(p), type(new PubSubType())
  {
    type.register_type(participant);
    topic = participant->create_topic(name, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
  }
  // Children are deleted before their parents: writer and reader before their publisher and
  // subscriber, and those before the topic, since DDS refuses to delete an entity that still has
  // children. The null checks let a RawTopic holding only a writer or only a reader clean up.
  ~RawTopic()
  {
    if (writer != nullptr) publisher->delete_datawriter(writer);
    if (reader != nullptr) subscriber->delete_datareader(reader);
    if (publisher != nullptr) participant->delete_publisher(publisher);
    if (subscriber != nullptr) participant->delete_subscriber(subscriber);
    participant->delete_topic(topic);
  }
  // The profile functions are the SDK's own, so the raw endpoints match the SDK endpoints' QoS,
  // real-time or default.
  void MakeWriter(bool realtime)
  {
    publisher = participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    dds::DataWriterQos qos = publisher->get_default_datawriter_qos();
    if (realtime) {
      zelvar::middleware2::ApplyRealtimeSocketProfile(qos, true);
    } else {
      zelvar::middleware2::ApplyDefaultProfile(qos, 10);
    }
    writer = publisher->create_datawriter(topic, qos);
  }
  void MakeReader(bool realtime, dds::DataReaderListener* listener)
  {
    subscriber = participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
    dds::DataReaderQos qos = subscriber->get_default_datareader_qos();
    if (realtime) {
      zelvar::middleware2::ApplyRealtimeSocketProfile(qos);
    } else {
      zelvar::middleware2::ApplyDefaultProfile(qos, 10);
    }
    reader = subscriber->create_datareader(topic, qos, listener);
  }

  dds::DomainParticipant* participant;
  dds::TypeSupport type;
  dds::Topic* topic = nullptr;
  dds::Publisher* publisher = nullptr;
  dds::Subscriber* subscriber = nullptr;
  dds::DataWriter* writer = nullptr;
  dds::DataReader* reader = nullptr;
};

// Raw reader of the states: keeps the counter of the last sample taken.
class RawStatesListener : public dds::DataReaderListener
{
public:
  // Drains every sample available and keeps the timeliness_failures value of the last valid one.
  // It runs on a DDS thread, hence the atomic read by the measuring loop.
  void on_data_available(dds::DataReader* reader) override
  {
    jmk_msgs::msg::RealtimeStates sample;
    dds::SampleInfo info;
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) last.store(sample.system_status().timeliness_failures());
    }
  }
  // Zero means nothing seen yet. Written values start at 1, so they never collide with it.
  std::atomic<uint64_t> last{0};
};

void BM_StatesPath(benchmark::State& state)
{
  // Robot side and client side on participants of their own.
  zelvar::middleware2::RealtimeUdpNode robot_node("bench_robot", 10, {});
  zelvar::middleware2::RealtimeUdpNode raw_node("bench_raw_client", 10, {});
  zelvar::middleware2::RealtimeUdpNode client_node("bench_sdk_client", 10, {});
  // The raw endpoints are given the full topic name, "rt/" included.
  const std::string topic = "rt/" + zelvar::jmk_impl::k_rtStatesTopicPrefix + kSuffix;

  RawTopic<jmk_msgs::msg::RealtimeStatesPubSubType> robot(robot_node.participant, topic);
  robot.MakeWriter(true);
  RawStatesListener raw_listener;
  RawTopic<jmk_msgs::msg::RealtimeStatesPubSubType> raw(raw_node.participant, topic);
  raw.MakeReader(true, &raw_listener);
  zelvar::jmk_impl::RealtimeStatesSub service;
  service.Init(client_node, kSuffix);

  const size_t samples = Samples();
  std::vector<double> sdk_us, raw_us;
  sdk_us.reserve(samples);
  raw_us.reserve(samples);
  size_t lost = 0;
  jmk_msgs::msg::RealtimeStates sample;
  uint64_t seq = 0;
  // Matching: write until both readers see samples.
  const auto match_deadline = Clock::now() + 5s;
  // Writes once per millisecond until both readers have seen something, for at most 5 s. If the
  // deadline passes first, timing still starts and unmatched samples show up as lost.
  while ((service.ReceiveCount() == 0 || raw_listener.last.load() == 0) && Clock::now() < match_deadline) {
    // The timeliness_failures field serves as the sequence number. Both readers compare against it
    // to know which write they saw.
    sample.system_status().timeliness_failures(++seq);
    robot.writer->write(&sample);
    std::this_thread::sleep_for(1ms);
  }
  // A short pause, so that matching writes still in flight are delivered before the first timed
  // write.
  std::this_thread::sleep_for(20ms);

  for (auto _ : state) {
    for (size_t i = 0; i < samples; ++i) {
      sample.system_status().timeliness_failures(++seq);
      const auto written = Clock::now();
      robot.writer->write(&sample);
      Clock::time_point sdk_seen{}, raw_seen{};
      const auto deadline = written + 100ms;
      // Busy polling of both readers against one shared write time, for up to 100 ms. The test is
      // equality with seq, so an older sample does not count.
      while ((sdk_seen == Clock::time_point{} || raw_seen == Clock::time_point{}) && Clock::now() < deadline) {
        if (sdk_seen == Clock::time_point{} && service.TimelinessFailures() == seq) sdk_seen = Clock::now();
        if (raw_seen == Clock::time_point{} && raw_listener.last.load() == seq) raw_seen = Clock::now();
      }
      // A sample missed by either reader is dropped for both. This keeps sdk_us and raw_us paired
      // entry by entry.
      if (sdk_seen == Clock::time_point{} || raw_seen == Clock::time_point{}) {
        ++lost;
        continue;
      }
      sdk_us.push_back(std::chrono::duration<double, std::micro>(sdk_seen - written).count());
      raw_us.push_back(std::chrono::duration<double, std::micro>(raw_seen - written).count());
      std::this_thread::sleep_for(200us);
    }
  }
  Report(state, "sdk", sdk_us);
  Report(state, "raw", raw_us);
  state.counters["lost"] = static_cast<double>(lost);
  // With one benchmark iteration, samples plus lost equals Samples().
  state.counters["samples"] = static_cast<double>(sdk_us.size());
}

// Answers every request at once with success and the request's procedure id, echoing its integers.
class EchoReplier : public dds::DataReaderListener
{
public:
  // The reply writer is made before the request reader, because the reader's listener writes
  // replies as soon as it fires.
  EchoReplier(dds::DomainParticipant* participant, const std::string& topic)
    : requests_(participant, "rt/" + topic + "_request"), replies_(participant, "rt/" + topic + "_reply")
  {
    replies_.MakeWriter(false);
    requests_.MakeReader(false, this);
  }
  ~EchoReplier() override
  {
    // The listener is removed first, because members are destroyed in reverse order: replies_ goes
    // before requests_, and a callback must not use its writer by then.
    requests_.reader->set_listener(nullptr);
  }
  void on_data_available(dds::DataReader* reader) override
  {
    jmk_msgs::msg::RPCRequest request;
    dds::SampleInfo info;
    while (reader->take_next_sample(&request, &info) == ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data) continue;
      jmk_msgs::msg::RPCReply reply;
      reply.procedure_id(request.procedure_id());
      reply.success(true);
      // The whole int_args list is echoed; RawRequester reads its first element as the tag.
      reply.int_container(request.int_args());
      replies_.writer->write(&reply);
    }
  }

private:
  RawTopic<jmk_msgs::msg::RPCRequestPubSubType> requests_;
  RawTopic<jmk_msgs::msg::RPCReplyPubSubType> replies_;
};

// Raw requester: writes a request tagged with a number and waits for the reply carrying it.
class RawRequester : public dds::DataReaderListener
{
public:
  RawRequester(dds::DomainParticipant* participant, const std::string& topic)
    : requests_(participant, "rt/" + topic + "_request"), replies_(participant, "rt/" + topic + "_reply")
  {
    requests_.MakeWriter(false);
    replies_.MakeReader(false, this);
  }
  ~RawRequester() override { replies_.reader->set_listener(nullptr); }

  // Uses the same procedure id as the SDK call. The predicate makes a reply that arrived before
  // the wait still count, while a late reply to an earlier tag does not satisfy a later call.
  // Returns false on a failed write or on timeout.
  bool Call(int32_t tag, std::chrono::milliseconds timeout)
  {
    jmk_msgs::msg::RPCRequest request;
    request.procedure_id(72);
    request.int_args({tag});
    std::unique_lock<std::mutex> lock(mutex_);
    if (!requests_.writer->write(&request)) return false;
    return answered_.wait_for(lock, timeout, [&] { return last_tag_ == tag; });
  }
  void on_data_available(dds::DataReader* reader) override
  {
    jmk_msgs::msg::RPCReply reply;
    dds::SampleInfo info;
    while (reader->take_next_sample(&reply, &info) == ReturnCode_t::RETCODE_OK) {
      // Replies without integers are skipped; only the first integer is kept as the tag.
      if (!info.valid_data || reply.int_container().empty()) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      last_tag_ = reply.int_container()[0];
      answered_.notify_all();
    }
  }

private:
  RawTopic<jmk_msgs::msg::RPCRequestPubSubType> requests_;
  RawTopic<jmk_msgs::msg::RPCReplyPubSubType> replies_;
  std::mutex mutex_;
  std::condition_variable answered_;
  // Tags start at 1, so -1 satisfies no call before its reply.
  int32_t last_tag_ = -1;
};

void BM_RemoteCall(benchmark::State& state)
{
  zelvar::middleware2::DefaultNode robot_node("bench_robot", 0, 10, {});
  zelvar::middleware2::DefaultNode raw_node("bench_raw_client", 0, 10, {});
  zelvar::middleware2::DefaultNode client_node("bench_sdk_client", 0, 10, {});
  // No "rt/" here, because RawTopic names add "rt/" together with "_request" or "_reply".
  const std::string topic = zelvar::jmk_impl::kRpcTopicPrefix + kSuffix;
  EchoReplier replier(robot_node.participant, topic);
  RawRequester raw(raw_node.participant, topic);
  zelvar::jmk_impl::OperationsRPC service;
  service.Init(client_node, kSuffix);

  // Both requesters answered once before timing starts.
  int32_t tag = 0;
  // Warm-up of up to 50 tries, 100 ms each, until one raw round trip succeeds, which means both
  // directions are matched. The tag changes on each try, so a stale reply is not taken for the
  // current one.
  for (int i = 0; i < 50 && !raw.Call(++tag, 100ms); ++i) {
  }
  // The same warm-up for the SDK client, stopping at its first QOR_OK.
  for (int i = 0; i < 50 && service.GeneralCall(72, "", {}, {}, {}).value != QOR_OK; ++i) {
  }

  const size_t samples = Samples();
  std::vector<double> sdk_us, raw_us;
  size_t failed = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < samples; ++i) {
      // Alternate, so that both see the same conditions.
      auto t0 = Clock::now();
      // The SDK call is timed from t0 to t1 and the raw call from t1 to t2.
      const bool sdk_ok = service.GeneralCall(72, "", {}, {}, {}).value == QOR_OK;
      auto t1 = Clock::now();
      const bool raw_ok = raw.Call(++tag, 2000ms);
      auto t2 = Clock::now();
      // A failure on either side drops both times, so the two vectors stay paired.
      if (!sdk_ok || !raw_ok) {
        ++failed;
        continue;
      }
      sdk_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      raw_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
  }
  Report(state, "sdk", sdk_us);
  Report(state, "raw", raw_us);
  state.counters["failed"] = static_cast<double>(failed);
}

// A single benchmark iteration runs all Samples() measurements internally. Real time is used
// because the work is mostly waiting on other threads.
BENCHMARK(BM_StatesPath)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoteCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  // Called before any participant exists, since the benchmarks create theirs only when they run.
  zelvar_test::RequirePrivateNetwork();
  // Over the loopback network, as between a robot and its client, not through Fast DDS's in-process shortcut.
  eprosima::fastrtps::LibrarySettingsAttributes settings;
  // Must be set before the benchmarks create their participants, or samples could take the
  // in-process path instead of the transport.
  settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
  eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(settings);
  // Only warnings and above are logged during the run.
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
