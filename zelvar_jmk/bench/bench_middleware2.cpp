// DDS layer overhead, templates against hand-written Fast DDS with the same QoS, in one run and side by side:
//  - publish-to-callback latency of one sample in flight, real-time profile (best effort, synchronous writer) and
//    default profile (reliable, asynchronous writer);
//  - request/reply round trip through FastDDSRpcClient against a raw writer/reader pair, both answered by the same
//    kind of raw echo replier.
// Template and raw are measured alternately in one loop; every latency is kept, the medians and 90th
// percentiles are reported as counters (microseconds) and the template/raw ratio of the medians is printed at the
// end. Samples go through the UDP transport
// (intra-process delivery off), as they do with the robot.
#include <benchmark/benchmark.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jmk_msgs/msg/MotionCommandsPubSubTypes.h"
#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_publisher.hpp"
#include "middleware2/fastdds_rpc_client.hpp"
#include "middleware2/fastdds_subscriber.hpp"
#include "middleware2/qos_profiles.hpp"
#include "middleware2/realtime_udp_node.hpp"
#include "zelvar_test/private_network.hpp"
#include "zelvar_test/wire_samples.hpp"

namespace {

namespace dds = eprosima::fastdds::dds;
namespace mw = zelvar::middleware2;
using Clock = std::chrono::steady_clock;
using eprosima::fastrtps::types::ReturnCode_t;
using MotionType = jmk_msgs::msg::MotionCommandsPubSubType;
using RequestType = jmk_msgs::msg::RPCRequestPubSubType;
using ReplyType = jmk_msgs::msg::RPCReplyPubSubType;

// ---- raw Fast DDS building blocks ----

void RegisterOnce(dds::DomainParticipant* participant, dds::TypeSupport& type)
{
  if (participant->find_type(type.get_type_name()).get() == nullptr) {
    type.register_type(participant);
  }
}

struct RawWriter
{
  RawWriter(dds::DomainParticipant* p, const std::string& topic_name, dds::TypeSupport type, bool realtime)
    : participant(p), type_support(std::move(type))
  {
    RegisterOnce(participant, type_support);
    publisher = participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    topic = participant->create_topic(topic_name, type_support.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    dds::DataWriterQos qos = publisher->get_default_datawriter_qos();
    if (realtime) {
      mw::ApplyRealtimeSocketProfile(qos, true);
    } else {
      mw::ApplyDefaultProfile(qos, 10);
    }
    writer = publisher->create_datawriter(topic, qos);
  }
  ~RawWriter()
  {
    publisher->delete_datawriter(writer);
    participant->delete_publisher(publisher);
    participant->delete_topic(topic);
  }
  dds::DomainParticipant* participant;
  dds::TypeSupport type_support;
  dds::Publisher* publisher = nullptr;
  dds::Topic* topic = nullptr;
  dds::DataWriter* writer = nullptr;
};

struct RawReader
{
  RawReader(dds::DomainParticipant* p, const std::string& topic_name, dds::TypeSupport type, bool realtime,
            dds::DataReaderListener* listener)
    : participant(p), type_support(std::move(type))
  {
    RegisterOnce(participant, type_support);
    subscriber = participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
    topic = participant->create_topic(topic_name, type_support.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    dds::DataReaderQos qos = subscriber->get_default_datareader_qos();
    if (realtime) {
      mw::ApplyRealtimeSocketProfile(qos);
    } else {
      mw::ApplyDefaultProfile(qos, 10);
    }
    reader = subscriber->create_datareader(topic, qos, listener);
  }
  ~RawReader()
  {
    if (reader != nullptr) {
      subscriber->delete_datareader(reader);
    }
    participant->delete_subscriber(subscriber);
    participant->delete_topic(topic);
  }
  dds::DomainParticipant* participant;
  dds::TypeSupport type_support;
  dds::Subscriber* subscriber = nullptr;
  dds::Topic* topic = nullptr;
  dds::DataReader* reader = nullptr;
};

// ---- publish-to-callback pairs; each reports the sequence number of the last sample its callback saw ----

// The callback side stores the sequence number and wakes the measuring thread, which sleeps meanwhile (a busy
// measuring thread would compete with the library's threads for the cores).
class SeenSignal
{
public:
  void Store(std::uint64_t seq)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = seq;
    }
    cv_.notify_one();
  }
  // True once a sample with at least this sequence number was seen; false at the deadline.
  bool WaitFor(std::uint64_t seq, Clock::time_point deadline)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] { return last_ >= seq; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t last_ = 0;
};

class TemplatePair
{
public:
  TemplatePair(dds::DomainParticipant* from, dds::DomainParticipant* to, const std::string& topic, bool realtime)
  {
    sub_ = std::make_shared<mw::FastDDSSubscriber<MotionType>>(
        to, topic, [this] { seen_.Store(record_.sequence_num()); }, &record_, 1);
    pub_ = std::make_shared<mw::FastDDSPublisher<MotionType>>(from, topic);
    if (realtime) {
      sub_->InitializeRealtimeSocketProfile();
      pub_->InitializeRealtimeSocketProfile(true);
    } else {
      sub_->InitializeDefaultProfile(10);
      pub_->InitializeDefaultProfile(10);
    }
  }
  ~TemplatePair()
  {
    sub_.reset();
    pub_.reset();
  }
  bool Write(jmk_msgs::msg::MotionCommands& sample) { return pub_->writer()->write(&sample); }
  SeenSignal& seen() { return seen_; }
  std::uint64_t next_seq = 0;

private:
  jmk_msgs::msg::MotionCommands record_;
  SeenSignal seen_;
  std::shared_ptr<mw::FastDDSSubscriber<MotionType>> sub_;
  std::shared_ptr<mw::FastDDSPublisher<MotionType>> pub_;
};

class RawPair : public dds::DataReaderListener
{
public:
  RawPair(dds::DomainParticipant* from, dds::DomainParticipant* to, const std::string& topic, bool realtime)
    : reader_(to, "rt/" + topic, dds::TypeSupport(new MotionType()), realtime, this),
      writer_(from, "rt/" + topic, dds::TypeSupport(new MotionType()), realtime)
  {
  }
  ~RawPair() override { reader_.subscriber->delete_datareader(reader_.reader); reader_.reader = nullptr; }
  void on_data_available(dds::DataReader* reader) override
  {
    if (reader->take_next_sample(&record_, &info_) == ReturnCode_t::RETCODE_OK && info_.valid_data) {
      seen_.Store(record_.sequence_num());
    }
  }
  bool Write(jmk_msgs::msg::MotionCommands& sample) { return writer_.writer->write(&sample); }
  SeenSignal& seen() { return seen_; }
  std::uint64_t next_seq = 0;

private:
  jmk_msgs::msg::MotionCommands record_;
  dds::SampleInfo info_;
  SeenSignal seen_;
  RawReader reader_;
  RawWriter writer_;
};

// ---- request/reply ----

// Answers every request at once with a reply whose int_container holds the request's first int argument.
class EchoReplier : public dds::DataReaderListener
{
public:
  EchoReplier(dds::DomainParticipant* p, const std::string& topic)
    : reply_writer_(p, "rt/" + topic + "_reply", dds::TypeSupport(new ReplyType()), false),
      request_reader_(p, "rt/" + topic + "_request", dds::TypeSupport(new RequestType()), false, this)
  {
    reply_.success(true);
    reply_.int_container().resize(1);
  }
  ~EchoReplier() override
  {
    request_reader_.subscriber->delete_datareader(request_reader_.reader);
    request_reader_.reader = nullptr;
  }
  void on_data_available(dds::DataReader* reader) override
  {
    while (reader->take_next_sample(&request_, &info_) == ReturnCode_t::RETCODE_OK) {
      if (info_.valid_data && !request_.int_args().empty()) {
        reply_.procedure_id(request_.procedure_id());
        reply_.int_container()[0] = request_.int_args()[0];
        reply_writer_.writer->write(&reply_);
      }
    }
  }

private:
  jmk_msgs::msg::RPCRequest request_;
  jmk_msgs::msg::RPCReply reply_;
  dds::SampleInfo info_;
  RawWriter reply_writer_;
  RawReader request_reader_;
};

// What a hand-written client does: write the request, block on a condition variable until the reply listener
// has taken an answer.
class RawRpcClient : public dds::DataReaderListener
{
public:
  RawRpcClient(dds::DomainParticipant* p, const std::string& topic)
    : request_writer_(p, "rt/" + topic + "_request", dds::TypeSupport(new RequestType()), false),
      reply_reader_(p, "rt/" + topic + "_reply", dds::TypeSupport(new ReplyType()), false, this)
  {
  }
  ~RawRpcClient() override
  {
    reply_reader_.subscriber->delete_datareader(reply_reader_.reader);
    reply_reader_.reader = nullptr;
  }
  bool Call(jmk_msgs::msg::RPCRequest& request, jmk_msgs::msg::RPCReply& reply, std::chrono::milliseconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    answered_ = false;
    if (!request_writer_.writer->write(&request)) {
      return false;
    }
    if (!cv_.wait_for(lock, timeout, [&] { return answered_; })) {
      return false;
    }
    reply = reply_;
    return true;
  }
  void on_data_available(dds::DataReader* reader) override
  {
    jmk_msgs::msg::RPCReply taken;
    if (reader->take_next_sample(&taken, &info_) != ReturnCode_t::RETCODE_OK || !info_.valid_data) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reply_ = std::move(taken);
      answered_ = true;
    }
    cv_.notify_one();
  }

private:
  dds::SampleInfo info_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool answered_ = false;
  jmk_msgs::msg::RPCReply reply_;
  RawWriter request_writer_;
  RawReader reply_reader_;
};

using TemplateRpcClient = mw::FastDDSRpcClient<RequestType, ReplyType>;

// ---- the participants and endpoints, created once for the whole run ----

struct World
{
  mw::RealtimeUdpNode rt_client{"bench_rt_client", 10, {}};
  mw::RealtimeUdpNode rt_robot{"bench_rt_robot", 10, {}};
  mw::DefaultNode default_client{"bench_default_client", 0, 10, {}};
  mw::DefaultNode default_robot{"bench_default_robot", 0, 10, {}};

  TemplatePair template_rt{rt_client.participant, rt_robot.participant, "bench/template_rt", true};
  RawPair raw_rt{rt_client.participant, rt_robot.participant, "bench/raw_rt", true};
  TemplatePair template_default{default_client.participant, default_robot.participant, "bench/template_def", false};
  RawPair raw_default{default_client.participant, default_robot.participant, "bench/raw_def", false};

  EchoReplier template_replier{default_robot.participant, "bench/rpc_template"};
  EchoReplier raw_replier{default_robot.participant, "bench/rpc_raw"};
  TemplateRpcClient template_rpc{default_client.participant, "bench/rpc_template"};
  RawRpcClient raw_rpc{default_client.participant, "bench/rpc_raw"};
};

World* g_world = nullptr;

struct Medians
{
  double template_us;
  double raw_us;
};
std::map<std::string, Medians> g_medians;

double Percentile(std::vector<double>& values, double q)
{
  if (values.empty()) {
    return 0.0;
  }
  const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

double SinceUs(Clock::time_point start)
{
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One sample in flight: write, then sleep until the callback has seen it. A best-effort sample that got lost is
// written again after 50 ms (counted, and its latency includes the wait). Returns microseconds.
template <typename Pair>
double PublishToCallback(Pair& pair, jmk_msgs::msg::MotionCommands& sample, long& resends)
{
  const std::uint64_t seq = ++pair.next_seq;
  sample.sequence_num(seq);
  const auto start = Clock::now();
  pair.Write(sample);
  while (!pair.seen().WaitFor(seq, Clock::now() + std::chrono::milliseconds(50))) {
    pair.Write(sample);
    ++resends;
  }
  return SinceUs(start);
}

// One remote call whose reply must echo the request's number. Returns microseconds.
template <typename Call>
double RoundTrip(Call call, jmk_msgs::msg::RPCRequest& request, jmk_msgs::msg::RPCReply& reply, long& failures)
{
  const std::int32_t seq = ++request.int_args()[0];
  const auto start = Clock::now();
  if (!call(request, reply) || reply.int_container().empty() || reply.int_container()[0] != seq) {
    ++failures;
  }
  return SinceUs(start);
}

// Template and raw measured alternately in the same loop, in alternating order, so that the load of the machine
// weighs on both alike. Each benchmark iteration is one template and one raw measurement.
template <typename MeasureTemplate, typename MeasureRaw>
void SideBySide(benchmark::State& state, const std::string& label, MeasureTemplate measure_template,
                MeasureRaw measure_raw)
{
  std::vector<double> template_us;
  std::vector<double> raw_us;
  template_us.reserve(1 << 16);
  raw_us.reserve(1 << 16);
  bool template_first = true;
  for (auto _ : state) {
    if (template_first) {
      template_us.push_back(measure_template());
      raw_us.push_back(measure_raw());
    } else {
      raw_us.push_back(measure_raw());
      template_us.push_back(measure_template());
    }
    template_first = !template_first;
  }
  const Medians m{Percentile(template_us, 0.5), Percentile(raw_us, 0.5)};
  state.counters["template_median_us"] = m.template_us;
  state.counters["raw_median_us"] = m.raw_us;
  state.counters["template_p90_us"] = Percentile(template_us, 0.9);
  state.counters["raw_p90_us"] = Percentile(raw_us, 0.9);
  state.counters["ratio"] = m.raw_us > 0.0 ? m.template_us / m.raw_us : 0.0;
  g_medians[label] = m;
}

template <typename TemplatePairT, typename RawPairT>
void LatencySideBySide(benchmark::State& state, const std::string& label, TemplatePairT& template_pair,
                       RawPairT& raw_pair)
{
  jmk_msgs::msg::MotionCommands template_sample = zelvar_test::samples::MotionCommands();
  jmk_msgs::msg::MotionCommands raw_sample = template_sample;
  long resends = 0;
  SideBySide(
      state, label, [&] { return PublishToCallback(template_pair, template_sample, resends); },
      [&] { return PublishToCallback(raw_pair, raw_sample, resends); });
  state.counters["resends"] = static_cast<double>(resends);
}

void BM_Latency_Realtime(benchmark::State& state)
{
  LatencySideBySide(state, "publish-to-callback, real-time profile", g_world->template_rt, g_world->raw_rt);
}

void BM_Latency_Default(benchmark::State& state)
{
  LatencySideBySide(state, "publish-to-callback, default profile", g_world->template_default,
                    g_world->raw_default);
}

void BM_RequestReply(benchmark::State& state)
{
  jmk_msgs::msg::RPCRequest request;
  request.procedure_id(7);
  request.int_args({0});
  jmk_msgs::msg::RPCReply reply;
  long failures = 0;
  SideBySide(
      state, "request/reply round trip",
      [&] {
        return RoundTrip([](auto& req, auto& rep) { return g_world->template_rpc.SendRequestAndGetReply(req, rep, 2.0); },
                         request, reply, failures);
      },
      [&] {
        return RoundTrip(
            [](auto& req, auto& rep) { return g_world->raw_rpc.Call(req, rep, std::chrono::milliseconds(2000)); },
            request, reply, failures);
      });
  state.counters["failures"] = static_cast<double>(failures);
  if (failures > 0) {
    state.SkipWithError("requests without their reply");
  }
}

BENCHMARK(BM_Latency_Realtime)->UseRealTime();
BENCHMARK(BM_Latency_Default)->UseRealTime();
BENCHMARK(BM_RequestReply)->UseRealTime();

void PrintSideBySide()
{
  std::printf("\n%-40s %14s %14s %8s\n", "median latency", "template [us]", "raw [us]", "ratio");
  for (const auto& [label, m] : g_medians) {
    std::printf("%-40s %14.1f %14.1f %8.3f\n", label.c_str(), m.template_us, m.raw_us,
                m.raw_us > 0.0 ? m.template_us / m.raw_us : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv)
{
  zelvar_test::RequirePrivateNetwork();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  eprosima::fastrtps::LibrarySettingsAttributes settings;
  settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
  eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(settings);
  {
    World world;
    // Let discovery settle before the first timed sample.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  }
  PrintSideBySide();
  benchmark::Shutdown();
  return 0;
}
