// The simulated robot's inside, shared by the files that each hold one concern of it:
//   sim_robot_impl.cpp    construction, endpoints, start and shutdown, topic names and matches
//   request_dispatch.cpp  the worker that serves requests from the procedure table and sends (delayed) replies
//   procedure_table.cpp   the table of handlers that tests may change
//   fault_knobs.cpp       reply faults, samples lost on the wire, raw payloads, held reception
//   streams.cpp           the real-time states and data stream loop, the model and the mode switch
// The built-in handlers of the procedures are in proc_*.cpp, listed by number in builtin_table.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "data_dropper.hpp"
#include "sim_dds.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace zelvar_sim {

class SimRobot::Impl {
 public:
  Impl(SimRobot& owner, SimConfig config);
  ~Impl() { Shutdown(); }

  // Creates the readers and starts the threads; called once the owner holds this object, since handlers reach
  // the robot through the owner.
  void Start();
  void Shutdown();

  std::string TopicName(Endpoint endpoint) const;
  std::size_t Matched(Endpoint endpoint) const;

  // ---- fault knobs (fault_knobs.cpp) ----
  bool SendRaw(Endpoint endpoint, const std::vector<uint8_t>& payload);
  bool DropNextData(Endpoint endpoint, unsigned count);
  uint64_t DroppedData() const;
  void SetOpFault(int id, ReplyFault fault);
  bool OpFaultPending(int id) const;
  void SetDataFault(int id, ReplyFault fault);
  void ClearFaults();
  void HoldReception(bool held);

  // ---- table (procedure_table.cpp) ----
  void SetOpHandler(uint16_t id, OpHandler handler);
  void RemoveOpHandler(uint16_t id);
  void SetDataHandler(uint16_t id, DataHandler handler);
  void RemoveDataHandler(uint16_t id);
  void ResetHandlers();

  // ---- model and streams (streams.cpp) ----
  void SwitchMode(uint16_t mode);
  void SetModeReportLag(unsigned samples);
  void Modify(const std::function<void(RobotModel&)>& change);
  RobotModel Model() const;
  void PauseStreams(bool rt, bool data);
  void ResumeStreams();
  void FreezeServerTime(bool frozen);
  void SetTimelinessFailureRate(double per_second);

  bool PublishEvent(const zelvar_wvk_msgs::msg::EventLog& event) { return events_.Write(event); }

  uint64_t rt_sent() const { return rt_sent_.load(); }
  uint64_t data_sent() const { return data_sent_.load(); }
  SimLog& log() { return log_; }
  const SimConfig& config() const { return config_; }
  const std::string& suffix() const { return suffix_; }

 private:
  using Work = std::variant<jmk_msgs::msg::RPCRequest, zelvar_wvk_msgs::msg::RPCRequest>;
  struct Scheduled {
    SteadyTime due;
    std::function<void()> send;
  };

  // ---- request dispatch (request_dispatch.cpp) ----
  void Enqueue(Work work);
  void Schedule(SteadyTime due, std::function<void()> send);
  // Serves requests in arrival order and sends delayed replies when they fall due.
  void WorkLoop();
  bool SendOpReply(const jmk_msgs::msg::RPCReply& reply);
  bool SendOpReplyRaw(const std::vector<uint8_t>& raw);
  bool SendDataReply(const zelvar_wvk_msgs::msg::RPCReply& reply);
  bool SendDataReplyRaw(const std::vector<uint8_t>& raw);
  // The fault decides whether the handler runs and how its reply leaves.
  template <class Request, class Reply, class Handler>
  void Serve(const Request& request, uint32_t id, Reply reply, const Handler& handler, const ReplyFault& fault,
             const std::function<void(Reply&, uint32_t)>& set_id, const std::function<bool(const Reply&)>& send,
             const std::function<bool(const std::vector<uint8_t>&)>& send_raw);
  void ServeOp(const jmk_msgs::msg::RPCRequest& request);
  void ServeData(const zelvar_wvk_msgs::msg::RPCRequest& request);

  // Waits while reception is held (on the real-time participant's reception thread).
  void ReceptionGate();

  // Publishes both streams at the configured rate on an absolute schedule (streams.cpp).
  void StreamLoop();

  void InstallDefaultHandlers();

  SimRobot& owner_;
  SimConfig config_;
  std::string suffix_;
  SimLog log_;

  mutable std::mutex model_mutex_;
  RobotModel model_;
  bool rt_paused_ = false;
  bool data_paused_ = false;
  bool time_frozen_ = false;
  double failure_rate_ = 0.0;
  double failure_fraction_ = 0.0;
  uint16_t reported_mode_ = 0;   // control mode the states show while mode_lag_left_ > 0
  unsigned mode_lag_left_ = 0;   // samples still to be sent with reported_mode_ after a switch
  unsigned mode_report_lag_ = 0;  // samples a switch is reported late; from config_, then SetModeReportLag
  jmk_msgs::msg::RealtimeStates rt_tx_;                // touched by the stream thread only
  zelvar_wvk_msgs::msg::AllBasicStreamData data_tx_;   // touched by the stream thread only
  std::atomic<uint64_t> rt_sent_{0};
  std::atomic<uint64_t> data_sent_{0};

  mutable std::mutex table_mutex_;
  std::map<uint16_t, OpHandler> op_handlers_;
  std::map<uint16_t, DataHandler> data_handlers_;
  std::map<int, ReplyFault> op_faults_;
  std::map<int, ReplyFault> data_faults_;

  std::mutex work_mutex_;
  std::condition_variable work_cv_;
  std::deque<Work> incoming_;
  std::vector<Scheduled> scheduled_;
  bool stop_ = false;

  std::mutex hold_mutex_;
  std::condition_variable hold_cv_;
  bool reception_held_ = false;

  // Declared before the nodes' entities are used and destroyed after them (see Shutdown).
  std::unique_ptr<detail::TakeListener<std_msgs::msg::Bool>> heartbeat_listener_;
  std::unique_ptr<detail::TakeListener<jmk_msgs::msg::MotionCommands>> motion_listener_;
  std::unique_ptr<detail::TakeListener<jmk_msgs::msg::RPCRequest>> op_listener_;
  std::unique_ptr<detail::TakeListener<zelvar_wvk_msgs::msg::RPCRequest>> data_listener_;

  std::shared_ptr<detail::DataDropper> dropper_;  // lossy_default_transport only; shared with the transport's filter
  std::unique_ptr<detail::Node> rt_node_;
  std::unique_ptr<detail::Node> default_node_;
  detail::Writer<jmk_msgs::msg::RealtimeStatesPubSubType> rt_states_;
  detail::Writer<zelvar_wvk_msgs::msg::AllBasicStreamDataPubSubType> data_stream_;
  detail::Writer<zelvar_wvk_msgs::msg::EventLogPubSubType> events_;
  detail::Writer<jmk_msgs::msg::RPCReplyPubSubType> op_reply_;
  detail::Writer<zelvar_wvk_msgs::msg::RPCReplyPubSubType> data_reply_;
  detail::DataReader* heartbeat_reader_ = nullptr;
  detail::DataReader* motion_reader_ = nullptr;
  detail::DataReader* op_reader_ = nullptr;
  detail::DataReader* data_reader_ = nullptr;

  std::thread worker_;
  std::thread streamer_;
};

}  // namespace zelvar_sim
