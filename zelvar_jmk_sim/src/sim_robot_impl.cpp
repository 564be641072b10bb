// Construction of the simulated robot: its participants, writers, readers and threads, and their teardown.
#include "sim_robot_impl.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace zelvar_sim {

using detail::DataReader;
using detail::DataWriter;
namespace dds = detail::dds;

// Validates the config before any DDS entity exists. !(rate_hz > 0.0) also rejects NaN, and
// isfinite rejects infinity, so 0, -5, NaN and inf all throw. A serial whose model prefix
// ModelFromSerial does not know throws with both the prefix and the whole serial in the message.
SimRobot::Impl::Impl(SimRobot& owner, SimConfig config)
    : owner_(owner), config_(std::move(config)), suffix_(TopicSuffix(config_.serial))
{
  if (!(config_.rate_hz > 0.0) || !std::isfinite(config_.rate_hz)) {
    throw std::invalid_argument("zelvar_sim: rate must be a positive number of samples per second");
  }
  if (config_.external_axes > 6) {
    throw std::invalid_argument("zelvar_sim: at most 6 external axes");
  }
  auto shape = ModelFromSerial(config_.serial, config_.external_axes);
  if (!shape) {
    throw std::invalid_argument("zelvar_sim: unknown robot model [" + ModelPrefix(config_.serial) +
                                "] in serial number [" + config_.serial + "]");
  }
  model_ = MakeRobotModel(*shape, config_.start_enabled);
  // A single start_streams flag sets both pause flags, so either both streams start or both wait
  // for ResumeStreams.
  rt_paused_ = data_paused_ = !config_.start_streams;
  mode_report_lag_ = config_.mode_report_lag;
  if (!config_.intra_process) {
    DisableIntraProcessDelivery();
  }
  // The handler table is filled before any reader exists. Readers are created only in Start, so
  // the first request already finds the built-in handlers.
  InstallDefaultHandlers();

  // Two participants: the real-time one carries the states, the data stream, the heartbeat and the
  // motion commands, and the default one carries events and RPC. dropper_ stays null unless
  // lossy_default_transport is set, so only the default participant can lose samples.
  rt_node_ = std::make_unique<detail::Node>("zelvar_sim_rt_node", config_.domain, config_.interface_whitelist, true);
  if (config_.lossy_default_transport) {
    dropper_ = std::make_shared<detail::DataDropper>();
  }
  default_node_ = std::make_unique<detail::Node>("zelvar_sim_default_node", config_.domain,
                                                 config_.interface_whitelist, false, dropper_);

  rt_states_ = rt_node_->CreateWriter<jmk_msgs::msg::RealtimeStatesPubSubType>(TopicName(Endpoint::kRtStates), true);
  data_stream_ = rt_node_->CreateWriter<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType>(
      TopicName(Endpoint::kDataStream), true);
  events_ = default_node_->CreateWriter<zelvar_wvk_msgs::msg::EventLogPubSubType>(TopicName(Endpoint::kEventLog), false);
  op_reply_ = default_node_->CreateWriter<jmk_msgs::msg::RPCReplyPubSubType>(TopicName(Endpoint::kOpReply), false);
  data_reply_ =
      default_node_->CreateWriter<zelvar_wvk_msgs::msg::RPCReplyPubSubType>(TopicName(Endpoint::kDataReply), false);
}

void SimRobot::Impl::Start()
{
  // The heartbeat and motion listeners also get ReceptionGate, which can hold their reception
  // thread. The op and data listeners only log each request and queue it for the worker thread.
  heartbeat_listener_ = std::make_unique<detail::TakeListener<std_msgs::msg::Bool>>(
      [this](const std_msgs::msg::Bool& sample, SteadyTime time) { log_.Add(LoggedHeartbeat{sample.data(), time}); },
      [this] { ReceptionGate(); });
  motion_listener_ = std::make_unique<detail::TakeListener<jmk_msgs::msg::MotionCommands>>(
      [this](const jmk_msgs::msg::MotionCommands& sample, SteadyTime time) {
        log_.Add(LoggedMotionCommand{sample, time});
      },
      [this] { ReceptionGate(); }, config_.command_lifespan);
  op_listener_ = std::make_unique<detail::TakeListener<jmk_msgs::msg::RPCRequest>>(
      [this](const jmk_msgs::msg::RPCRequest& sample, SteadyTime time) {
        log_.Add(LoggedOpRequest{sample, time});
        Enqueue(Work{sample});
      });
  data_listener_ = std::make_unique<detail::TakeListener<zelvar_wvk_msgs::msg::RPCRequest>>(
      [this](const zelvar_wvk_msgs::msg::RPCRequest& sample, SteadyTime time) {
        log_.Add(LoggedDataRequest{sample, time});
        Enqueue(Work{sample});
      });

  // Threads start before the readers exist, so every request a reader takes finds a worker.
  worker_ = std::thread([this] { WorkLoop(); });
  // Publishes on the writers built in the constructor. It waits on work_cv_ with stop_, so
  // Shutdown can end it.
  streamer_ = std::thread([this] { StreamLoop(); });

  // If any reader fails to be created, Shutdown deletes the readers already made and joins both
  // threads before the exception goes on.
  try {
    heartbeat_reader_ = rt_node_->CreateReader<std_msgs::msg::BoolPubSubType>(TopicName(Endpoint::kHeartbeat), true,
                                                                              heartbeat_listener_.get());
    motion_reader_ = rt_node_->CreateReader<jmk_msgs::msg::MotionCommandsPubSubType>(
        TopicName(Endpoint::kMotionCommands), true, motion_listener_.get(), config_.command_lifespan);
    op_reader_ = default_node_->CreateReader<jmk_msgs::msg::RPCRequestPubSubType>(TopicName(Endpoint::kOpRequest),
                                                                                  false, op_listener_.get());
    data_reader_ = default_node_->CreateReader<zelvar_wvk_msgs::msg::RPCRequestPubSubType>(
        TopicName(Endpoint::kDataRequest), false, data_listener_.get());
  } catch (...) {
    Shutdown();
    throw;
  }
}

void SimRobot::Impl::Shutdown()
{
  // Readers first (no more requests or log entries), then the threads, then the writers with the participants. A
  // held reception thread is let go first: deleting its reader waits for it.
  HoldReception(false);
  if (rt_node_) {
    rt_node_->DeleteReaders();
  }
  if (default_node_) {
    default_node_->DeleteReaders();
  }
  {
    // stop_ is set under work_mutex_, the mutex that the worker and stream loop wait on with stop_
    // as their predicate. Without it, a thread that has just checked the predicate could miss the
    // notify and sleep until its next timeout.
    std::lock_guard<std::mutex> lock(work_mutex_);
    stop_ = true;
  }
  work_cv_.notify_all();
  if (worker_.joinable()) {
    worker_.join();
  }
  if (streamer_.joinable()) {
    streamer_.join();
  }
  // Resetting the nodes deletes the writers along with their participants. These are the last
  // entities the threads used, so this comes after the joins.
  rt_node_.reset();
  default_node_.reset();
}

// Every name ends in the serial-derived suffix_. Each RPC request/reply pair shares one base and
// differs only in "_request" or "_reply"; the op reply, for example, is "rt/zelvar_jmk/RPC/" +
// suffix_ + "_reply". A value outside the enum falls through to an empty name.
std::string SimRobot::Impl::TopicName(Endpoint endpoint) const
{
  switch (endpoint) {
    case Endpoint::kRtStates: return "rt/zelvar_jmk/rt_states/" + suffix_;
    case Endpoint::kDataStream: return "rt/zelvar_wvk/basic_stream_data/" + suffix_;
    case Endpoint::kEventLog: return "rt/zelvar_wvk/robot_log/" + suffix_;
    case Endpoint::kOpReply: return "rt/zelvar_jmk/RPC/" + suffix_ + "_reply";
    case Endpoint::kDataReply: return "rt/zelvar_wvk/non_stream_rpc/" + suffix_ + "_reply";
    case Endpoint::kHeartbeat: return "rt/zelvar_jmk/heartbeat/" + suffix_;
    case Endpoint::kMotionCommands: return "rt/zelvar_jmk/motion_commands/" + suffix_;
    case Endpoint::kOpRequest: return "rt/zelvar_jmk/RPC/" + suffix_ + "_request";
    case Endpoint::kDataRequest: return "rt/zelvar_wvk/non_stream_rpc/" + suffix_ + "_request";
  }
  return {};
}

// Writers report publication matches and readers report subscription matches. Readers that do not
// exist yet (before Start) or were deleted are null, and any of them gives 0.
std::size_t SimRobot::Impl::Matched(Endpoint endpoint) const
{
  DataWriter* writer = nullptr;
  DataReader* reader = nullptr;
  switch (endpoint) {
    case Endpoint::kRtStates: writer = rt_states_.writer; break;
    case Endpoint::kDataStream: writer = data_stream_.writer; break;
    case Endpoint::kEventLog: writer = events_.writer; break;
    case Endpoint::kOpReply: writer = op_reply_.writer; break;
    case Endpoint::kDataReply: writer = data_reply_.writer; break;
    case Endpoint::kHeartbeat: reader = heartbeat_reader_; break;
    case Endpoint::kMotionCommands: reader = motion_reader_; break;
    case Endpoint::kOpRequest: reader = op_reader_; break;
    case Endpoint::kDataRequest: reader = data_reader_; break;
  }
  if (writer != nullptr) {
    dds::PublicationMatchedStatus status;
    writer->get_publication_matched_status(status);
    // current_count is a signed int. Clamping it at 0 keeps a negative value from turning into a
    // huge size_t.
    return static_cast<std::size_t>(std::max(0, status.current_count));
  }
  if (reader != nullptr) {
    dds::SubscriptionMatchedStatus status;
    reader->get_subscription_matched_status(status);
    return static_cast<std::size_t>(std::max(0, status.current_count));
  }
  return 0;
}

}  // namespace zelvar_sim
