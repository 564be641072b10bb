// The simulated robot server: the robot's side of every DDS topic of the SDK, for one serial number.
//
// It publishes the real-time states and the data stream at a set rate from its robot model, publishes events on
// demand, subscribes to the heartbeat and the motion commands, and answers operations and data-kit requests from
// a table keyed by procedure (request) number. Everything it receives goes into its log. Fault knobs let a test
// make it misbehave the ways a real robot or network can.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelvar_sim/robot_model.hpp"
#include "zelvar_sim/sim_log.hpp"
#include "zelvar_sim/wire.hpp"

namespace zelvar_sim {

struct SimConfig {
  std::string serial = "Tavin4-000123";          // topic suffix: every '-' replaced by '_'
  unsigned domain = 10;                           // DDS domain
  std::vector<std::string> interface_whitelist;  // network interfaces (names or IPv4 addresses); empty: all
  double rate_hz = 1000.0;                        // real-time states and data stream samples per second
  std::string server_version = "v1.9.1";          // reply of the version query (procedure 3)
  std::size_t external_axes = 0;                  // external axes added to the model's arm joints
  bool start_enabled = false;                     // start "Ready" instead of "Not enabled"
  bool start_streams = true;                      // publish states from the start (else after ResumeStreams)
  // false: switch Fast DDS's intra-process delivery off for this whole process before the participants are
  // created (see DisableIntraProcessDelivery), so that an SDK client in the same process talks to this robot
  // over the loopback network as it would to a robot in another process. true: leave the process's setting as
  // it is (Fast DDS delivers in-process unless something in the process switched that off first).
  // Off by default: a real robot is always in another process, and with in-process delivery Fast DDS 2.9 keeps
  // pointers to the discovery readers of the other participants in the process, which a participant deleted
  // first leaves dangling; deleting a reader later calls through them (test_sim_streams crashed that way now and
  // then). A test that wants the in-process path of a client on purpose sets it to true.
  bool intra_process = false;
  // Real-time states samples sent after a switch through procedure 7 that still report the previous control mode
  // (a robot reports a switch one sample later than it accepts it); 0: the next sample shows the new mode.
  unsigned mode_report_lag = 1;
  // The default participant (replies and events) sends through Fast DDS's test UDP transport, so that
  // DropNextData can lose chosen samples on the wire.
  bool lossy_default_transport = false;
  // A motion command older than this (by the time stamp its writer gave it) is dropped instead of received, and one
  // that waits longer in the robot's reader is removed from it: a robot that resumes after a pause must not act on
  // the commands queued while it was away. 0: commands never expire.
  std::chrono::milliseconds command_lifespan{500};
};

// Sets Fast DDS's library setting to INTRAPROCESS_OFF for this process. Takes effect for matches made
// afterwards: call it before any participant (the SDK's included) is created.
void DisableIntraProcessDelivery();
bool IntraProcessDeliveryEnabled();

// Procedure or request number that a fault applies to when it applies to every number.
constexpr int kAny = -1;

enum class ReplyMode {
  kNormal,     // answer as the table says
  kNoReply,    // send nothing (the handler does not run)
  kLate,       // answer after `delay` (default beyond the SDK's 2 s time-out)
  kFailure,    // answer with success false (the handler does not run)
  kWrongId,    // answer with another procedure/request id
  kForeignFirst,  // first a reply with another id (another client's, as wrong_id says), then its own after `delay`
  kDuplicate,  // answer `copies` times
  kRaw,        // send `raw` as the reply payload, byte for byte (encapsulation header included)
};

struct ReplyFault {
  ReplyFault() = default;
  ReplyFault(ReplyMode fault_mode, int fault_count = -1) : mode(fault_mode), count(fault_count) {}  // NOLINT

  ReplyMode mode = ReplyMode::kNormal;
  int count = -1;                          // number of matching requests it applies to; -1: until changed
  std::chrono::milliseconds delay{2500};   // kLate, kForeignFirst
  uint32_t wrong_id = 0;                   // kWrongId, kForeignFirst: id written; 0 writes the request's id + 1
  int copies = 2;                          // kDuplicate
  std::vector<uint8_t> raw;                // kRaw
};

// Which stream to pause, send raw bytes on, or count matches of.
enum class Endpoint {
  kRtStates,        // writer "rt/zelvar_jmk/rt_states/<suffix>"
  kDataStream,      // writer "rt/zelvar_wvk/basic_stream_data/<suffix>"
  kEventLog,        // writer "rt/zelvar_wvk/robot_log/<suffix>"
  kOpReply,         // writer "rt/zelvar_jmk/RPC/<suffix>_reply"
  kDataReply,       // writer "rt/zelvar_wvk/non_stream_rpc/<suffix>_reply"
  kHeartbeat,       // reader "rt/zelvar_jmk/heartbeat/<suffix>"
  kMotionCommands,  // reader "rt/zelvar_jmk/motion_commands/<suffix>"
  kOpRequest,       // reader "rt/zelvar_jmk/RPC/<suffix>_request"
  kDataRequest,     // reader "rt/zelvar_wvk/non_stream_rpc/<suffix>_request"
};

class SimRobot {
 public:
  // A handler fills the reply, which arrives prefilled with the request's id and success true. Handlers run on
  // the robot's worker thread, one at a time; they may call any method of the robot except the destructor. An
  // exception from a handler turns the reply into success false.
  using OpHandler =
      std::function<void(SimRobot&, const jmk_msgs::msg::RPCRequest&, jmk_msgs::msg::RPCReply&)>;
  using DataHandler = std::function<void(SimRobot&, const zelvar_wvk_msgs::msg::RPCRequest&,
                                         zelvar_wvk_msgs::msg::RPCReply&)>;

  // Creates the participants and every endpoint and starts publishing. Throws std::invalid_argument for a
  // serial number whose model is unknown, std::runtime_error when a DDS entity cannot be created.
  explicit SimRobot(SimConfig config = {});
  ~SimRobot();
  SimRobot(const SimRobot&) = delete;
  SimRobot& operator=(const SimRobot&) = delete;

  const SimConfig& config() const;
  const std::string& topic_suffix() const;
  SimLog& log();

  // ---- table of procedures ----
  void SetOpHandler(uint16_t procedure_id, OpHandler handler);
  void SetOpReply(uint16_t procedure_id, const jmk_msgs::msg::RPCReply& reply);  // fixed reply, id overwritten
  void RemoveOpHandler(uint16_t procedure_id);  // the procedure is then refused (success false)
  void SetDataHandler(uint16_t request_id, DataHandler handler);
  void SetDataReply(uint16_t request_id, const zelvar_wvk_msgs::msg::RPCReply& reply);
  void RemoveDataHandler(uint16_t request_id);
  void ResetHandlers();  // back to the built-in table

  // ---- fault knobs ----
  // A fault for one number takes precedence over one for kAny.
  void SetOpFault(int procedure_id, ReplyFault fault);
  void SetDataFault(int request_id, ReplyFault fault);
  void ClearFaults();
  // Whether a fault set for this procedure number is still waiting for its request to be served (requests are
  // logged on arrival and served afterwards).
  bool OpFaultPending(int procedure_id) const;

  // Stop sending the real-time states and/or the data stream (a robot the client loses), and start again.
  void PauseStreams(bool rt_states = true, bool data_stream = true);
  void ResumeStreams();
  // The data stream's server time stops (stays at its last value) or runs on from the present.
  void FreezeServerTime(bool frozen);
  // The timeliness-failure counter of the real-time states: add now, or count up steadily.
  void AddTimelinessFailures(uint64_t n);
  void SetTimelinessFailures(uint64_t value);
  void SetTimelinessFailureRate(double per_second);
  // Joint sequences of the data stream with n entries whatever the model says.
  void SetStreamJointCount(std::size_t n);
  // Loses the first transmission of each of the next `count` samples written on `writer` (kEventLog, kOpReply or
  // kDataReply) on the wire; the reliable protocol repairs them later, as after a lost packet. False (nothing
  // changes) without lossy_default_transport or for another endpoint.
  bool DropNextData(Endpoint writer, unsigned count = 1);
  // Transmissions lost so far by DropNextData.
  uint64_t DroppedData() const;
  // Reception of the real-time participant (heartbeat and motion commands) stops, as in a robot process that is
  // paused: what clients send meanwhile waits in the network buffers and is read once reception resumes.
  void HoldReception(bool held);

  // ---- control mode ----
  // Switches the control mode as procedure 7 does: handlers see the new mode at once, the real-time states after
  // mode_report_lag further samples. Not from inside Modify.
  void SwitchMode(uint16_t mode);
  // The lag of the control mode's report from now on, in samples, as mode_report_lag (a switch still reported late
  // is shown within the new lag): a robot that shows a switch only some time after it has taken it.
  void SetModeReportLag(unsigned samples);

  // ---- events and raw samples ----
  bool PublishEvent(uint16_t level, int32_t id, const std::string& description,
                    const std::string& consequences = "", const std::string& probable_causes = "",
                    const std::string& recommended_actions = "");
  bool PublishEvent(const zelvar_wvk_msgs::msg::EventLog& event);
  // One payload given byte for byte on a writer endpoint (malformed samples).
  bool SendRaw(Endpoint writer, const std::vector<uint8_t>& payload);

  // ---- robot model ----
  void Modify(const std::function<void(RobotModel&)>& change);
  RobotModel Model() const;

  // ---- introspection ----
  uint64_t RtStatesSent() const;
  uint64_t DataStreamSent() const;
  // Peers matched with an endpoint of this robot; WaitMatched waits (bounded) until at least n are.
  std::size_t Matched(Endpoint endpoint) const;
  bool WaitMatched(Endpoint endpoint, std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits (bounded) until both request readers and both reply writers are matched with a peer: this robot's side
  // of the request/reply pairs. Each side of a pair learns of the other on its own, and a reliable sample sent
  // before its reader knows the writer arrives only after a heartbeat of the writer (seconds).
  bool WaitRequestsMatched(std::chrono::milliseconds timeout) const;

  // The topic name (with "rt/") of an endpoint.
  std::string TopicName(Endpoint endpoint) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A handler that always answers with this reply (its id replaced by the request's).
SimRobot::OpHandler FixedOpReply(jmk_msgs::msg::RPCReply reply);
SimRobot::DataHandler FixedDataReply(zelvar_wvk_msgs::msg::RPCReply reply);

}  // namespace zelvar_sim
