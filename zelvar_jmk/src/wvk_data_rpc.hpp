// Asks the robot server's data service for data that is not streamed: the running primitive's states, the running
// plan's information and the manipulability. Each question is sent once and waits 2.0 s for its reply.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "call_lock.hpp"
#include "middleware2/default_node.hpp"
#include "middleware2/fastdds_rpc_client.hpp"
#include "zelvar/jmk/data.hpp"
#include "zelvar/jmk/qor_state.hpp"
#include "zelvar_wvk_msgs/msg/RPCReplyPubSubTypes.h"
#include "zelvar_wvk_msgs/msg/RPCRequestPubSubTypes.h"

namespace zelvar {
namespace jmk_impl {

class WVKDataRpc
{
public:
  using Client = zelvar::middleware2::FastDDSRpcClient<zelvar_wvk_msgs::msg::RPCRequestPubSubType,
                                                       zelvar_wvk_msgs::msg::RPCReplyPubSubType>;
  static constexpr double kReplyTimeoutSec = 2.0;
  // How long a reply owed to a timed-out request is waited for before it is written off.
  static constexpr std::chrono::milliseconds kOwedReplyWait{6000};
  // How long a request waits before it is sent, for an earlier call of it (of this program or another) and the
  // replies owed to earlier calls of it; then it fails without being sent. A call fails within about 9 s.
  static constexpr std::chrono::milliseconds kTurnWait{6500};

  WVKDataRpc() = default;
  WVKDataRpc(const WVKDataRpc&) = delete;
  WVKDataRpc& operator=(const WVKDataRpc&) = delete;
  virtual ~WVKDataRpc() = default;

  // Creates the request/reply client on the robot's data-kit topics. Always OK.
  QorSt Init(const zelvar::middleware2::DefaultNode& node, const std::string& suffix);
  // A count that grows while the robot is heard from (see FastDDSRpcClient::SetRobotActivity); after Init.
  void SetRobotActivity(std::function<uint64_t()> activity);
  // Before the client goes: waits until `deadline` at the latest for the replies still owed by a robot that is heard
  // from (see FastDDSRpcClient::Settle).
  void Settle(std::chrono::steady_clock::time_point deadline);

  // The reply's text list; unchanged on Fault.
  QorSt RequestStringList(uint16_t request_id, std::vector<std::string>& strings);
  // Request 2: the running primitive's state texts.
  QorSt RequestPtStates(std::vector<std::string>& strings);
  // Request 3: the running plan's information; unchanged on Fault.
  QorSt RequestPlanInfo(zelvar::jmk::PlanInfo& info);
  // Request 8: two triples of manipulability values; unchanged on Fault.
  QorSt RequestManipulability(std::array<double, 3>& first, std::array<double, 3>& second);

private:
  // One request, one 2.0 s wait, the acceptance check (success and request id) with its log lines.
  QorSt Call(uint16_t request_id, zelvar_wvk_msgs::msg::RPCReply& reply);

  std::shared_ptr<Client> client_;
  std::unique_ptr<CallLocks> locks_;
};

}  // namespace jmk_impl
}  // namespace zelvar
