// Client side of the robot server's numbered operations: every command, setting and query that does not travel on
// the real-time topics is one request answered by one reply. Each operation blocks until a reply was accepted or
// the attempts ran out and reports OK or Fault; none throws on a transport or reply failure.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "call_lock.hpp"
#include "jmk_msgs/msg/RPCReplyPubSubTypes.h"
#include "jmk_msgs/msg/RPCRequestPubSubTypes.h"
#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_rpc_client.hpp"
#include "qor_types.hpp"
#include "zelvar/jmk/data.hpp"
#include "zelvar/jmk/qor_state.hpp"

namespace zelvar {
namespace jmk_impl {

class OperationsRPC
{
public:
  using Client =
      zelvar::middleware2::FastDDSRpcClient<jmk_msgs::msg::RPCRequestPubSubType, jmk_msgs::msg::RPCReplyPubSubType>;

  // Attempts per call while no reply arrives, and the wait of each attempt.
  static constexpr int kMaxAttempts = 3;
  static constexpr double kReplyTimeoutSec = 2.0;
  // How long a reply owed to a timed-out attempt is waited for before it is written off: a whole call's length. A
  // later call of the procedure, from this program or another, waits for it so long before it sends.
  static constexpr std::chrono::milliseconds kOwedReplyWait{6000};
  // How long a call waits before its first attempt, for an earlier call of the procedure (of this program or
  // another) and the replies owed to earlier calls of it: the write-off time and room for a loaded machine. A call
  // that does not get its turn by then sends nothing and fails; it thus fails within kTurnWait + kMaxAttempts
  // attempts (each kReplyTimeoutSec and at most 0.3 s for the acknowledgement), about 13 s.
  static constexpr std::chrono::milliseconds kTurnWait{6500};
  // How long a stop waits for the lock shared with the machine's other programs before it sends without it: a call
  // of a robot that answers ends well within it, and a holder that keeps the lock longer (a stopped program, or
  // any user's program that binds its name) must not hold a stop back.
  static constexpr std::chrono::milliseconds kStopLockWait{300};
  // Longest long-text argument the request carries.
  static constexpr size_t kMaxLongStringLength = 10000;

  OperationsRPC() = default;
  OperationsRPC(const OperationsRPC&) = delete;
  OperationsRPC& operator=(const OperationsRPC&) = delete;
  virtual ~OperationsRPC() = default;

  // Creates the request/reply client on the robot's operations topics. Always OK.
  QorSt Init(const zelvar::middleware2::DefaultNode& node, const std::string& suffix);
  // A count that grows while the robot is heard from (see FastDDSRpcClient::SetRobotActivity); after Init.
  void SetRobotActivity(std::function<uint64_t()> activity);
  // Before the client goes: waits until `deadline` at the latest for the replies still owed by a robot that is heard
  // from (see FastDDSRpcClient::Settle).
  void Settle(std::chrono::steady_clock::time_point deadline);

  // A procedure whose reply only has to be accepted.
  QorSt GeneralCall(uint16_t procedure_id, const std::string& long_string, const std::vector<int>& ints,
                    const std::vector<float>& floats, const std::vector<std::string>& strings);
  QorSt SwitchCtrlMode(qor::ExtCtrlMode mode);
  // The stop's request, IDLE (procedure 7), sent at once: it waits for no reply this instance still owes and no
  // earlier call of the procedure, only for this instance's attempt under way, and for the machine-wide lock no
  // longer than kStopLockWait (it then sends without it). OK only for a success reply that came once the robot had
  // acknowledged this request: a reply that came before that may answer an earlier request, and the request is
  // sent again. Attempts as the call rule's, none begun after `deadline`, each waiting no longer than it.
  QorSt RequestStop(std::chrono::steady_clock::time_point deadline);
  QorSt RequestRobotInfo(zelvar::jmk::RobotInfo& info);
  QorSt UpdateTool(uint16_t procedure_id, const std::string& tool_name, const zelvar::jmk::ToolParams& params);
  QorSt RequestToolParams(const std::string& tool_name, std::string& name, zelvar::jmk::ToolParams& params);
  QorSt RequestToolPayloadCaliResult(zelvar::jmk::ToolParams& params);
  QorSt RequestFile(uint16_t procedure_id, const std::string& file_name, std::vector<unsigned char>& bytes);
  QorSt SendFile(uint16_t procedure_id, const std::string& file_name, uint32_t value,
                 const std::vector<unsigned char>& bytes);
  QorSt RequestDeviceStatus(const std::string& device_name, std::pair<bool, bool>& status);
  QorSt RequestWorkCoordPose(const std::string& name, std::array<double, 7>& pose);
  QorSt RequestStringList(uint16_t procedure_id, std::vector<std::string>& list);
  QorSt RequestServerVersion(std::string& version);
  QorSt RequestDeviceParams(const std::string& device_name,
                            std::map<std::string, zelvar::jmk::DeviceParamValue>& params);
  QorSt RequestReachability(const std::array<double, 7>& pose, const std::vector<double>& joint_values, bool flag,
                            std::pair<bool, std::vector<double>>& result);

  // Replies of `procedure_id` still owed to timed-out attempts: the next call of it waits for them.
  size_t OwedReplies(uint16_t procedure_id) const;

private:
  enum class CallResult { kAccepted, kNoReply, kRejected };

  // Up to three attempts while no reply arrives, once the call has its turn; one reply is checked once (success and
  // procedure id).
  CallResult Attempt(const jmk_msgs::msg::RPCRequest& request, jmk_msgs::msg::RPCReply& reply);
  // The call rule with its log lines: OK when a reply was accepted.
  QorSt Call(const jmk_msgs::msg::RPCRequest& request, jmk_msgs::msg::RPCReply& reply);

  std::shared_ptr<Client> client_;
  std::unique_ptr<CallLocks> locks_;
};

}  // namespace jmk_impl
}  // namespace zelvar
