#include "realtime_states_sub.hpp"

#include <spdlog/spdlog.h>

#include "middleware2/pause.hpp"
#include "jmk_topics.hpp"

namespace zelvar {
namespace jmk_impl {

RealtimeStatesSub::~RealtimeStatesSub()
{
  // The reader goes first, so that no callback can reach the records, the mutex or the counter afterwards.
  subscriber_.reset();
}

QorSt RealtimeStatesSub::Init(const zelvar::middleware2::RealtimeUdpNode& node, const std::string& suffix)
{
  const std::string topic = k_rtStatesTopicPrefix + suffix;
  spdlog::debug("[zelvar::jmk::Robot] Creating subscriber on topic: {}", topic);
  auto subscriber = std::make_shared<zelvar::middleware2::FastDDSSubscriber<jmk_msgs::msg::RealtimeStatesPubSubType>>(
      node.participant, topic, [this] { SubCallback(); }, &received_, 1);
  listener_ = &subscriber->listener();
  subscriber->InitializeRealtimeSocketProfile();
  zelvar::middleware2::PauseAfterEndpoint();
  subscriber_ = std::move(subscriber);
  return _MakeQorState(QOR_OK);
}

void RealtimeStatesSub::SubCallback()
{
  // A best-effort reader hands over each writer's samples in rising order only (older ones are dropped), so a
  // number that does not rise comes from a writer that started afresh.
  const auto& identity = listener_->last_info().sample_identity;
  const bool restarted = last_writer_ != eprosima::fastrtps::rtps::GUID_t::unknown() &&
                         (identity.writer_guid() != last_writer_ || !(last_sequence_ < identity.sequence_number()));
  last_writer_ = identity.writer_guid();
  last_sequence_ = identity.sequence_number();
  {
    std::lock_guard<BriefMutex> lock(mutex_);
    latest_ = received_;
  }
  mode_word_.store(static_cast<uint32_t>(received_.system_status().ctrl_mode()) |
                       (received_.system_status().program_running() ? 1u << 16 : 0u),
                   std::memory_order_release);
  // Counted before the sample: whoever sees the sample counted sees the restart that came with it.
  if (restarted) {
    restart_count_.fetch_add(1);
  }
  receive_count_.fetch_add(1);
}

uint64_t RealtimeStatesSub::TimelinessFailures() const
{
  std::lock_guard<BriefMutex> lock(mutex_);
  return latest_.system_status().timeliness_failures();
}

zelvar::jmk::GripperStates RealtimeStatesSub::GripperStates() const
{
  zelvar::jmk::GripperStates states;
  std::lock_guard<BriefMutex> lock(mutex_);
  states.width = static_cast<double>(latest_.gripper_states().width());
  states.force = static_cast<double>(latest_.gripper_states().force());
  states.is_moving = latest_.gripper_states().is_moving();
  return states;
}

bool RealtimeStatesSub::ProgramRunning() const
{
  return (mode_word_.load(std::memory_order_acquire) >> 16 & 1u) != 0;
}

qor::ExtCtrlMode RealtimeStatesSub::CurrExtCtrlMode() const
{
  return static_cast<qor::ExtCtrlMode>(mode_word_.load(std::memory_order_acquire) & 0xffffu);
}

}  // namespace jmk_impl
}  // namespace zelvar
