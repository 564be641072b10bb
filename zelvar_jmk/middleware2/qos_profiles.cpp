/*
 * Fills writer and reader QoS for two profiles through templates shared by both entity kinds: a
 * reliable default with the caller's depth and a best-effort realtime profile with depth 1. The
 * writer overloads also set the publish mode; the reader overloads apply only the shared fields.
 */
#include "middleware2/qos_profiles.hpp"

#include <algorithm>
#include <limits>

namespace zelvar::middleware2 {

namespace dds = eprosima::fastdds::dds;

namespace {

// Fields shared by writers and readers of both profiles.
template <typename Qos>
void ApplyCommon(Qos& qos, dds::ReliabilityQosPolicyKind reliability, int depth, int max_samples)
{
  qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
  qos.reliability().kind = reliability;
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = depth;
  qos.resource_limits().max_samples = max_samples;
  qos.resource_limits().max_samples_per_instance = depth;
  qos.resource_limits().allocated_samples = depth;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy = eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

template <typename Qos>
void ApplyDefault(Qos& qos, int depth)
{
  // Zero or negative depth becomes 1.
  const int d = std::max(depth, 1);
  // Ten samples per kept sample, saturated so that a huge depth cannot overflow.
  const int max_samples = d > std::numeric_limits<int>::max() / 10 ? std::numeric_limits<int>::max() : 10 * d;
  ApplyCommon(qos, dds::RELIABLE_RELIABILITY_QOS, d, max_samples);
}

template <typename Qos>
void ApplyRealtime(Qos& qos)
{
  ApplyCommon(qos, dds::BEST_EFFORT_RELIABILITY_QOS, 1, 10);
  // Duration_t takes seconds and nanoseconds, so writes block at most 50 microseconds.
  qos.reliability().max_blocking_time = eprosima::fastrtps::Duration_t(0, 50000);
}

}  // namespace

void ApplyDefaultProfile(dds::DataWriterQos& qos, int depth)
{
  ApplyDefault(qos, depth);
  qos.publish_mode().kind = dds::ASYNCHRONOUS_PUBLISH_MODE;
}

void ApplyDefaultProfile(dds::DataReaderQos& qos, int depth) { ApplyDefault(qos, depth); }

void ApplyRealtimeSocketProfile(dds::DataWriterQos& qos, bool synchronous)
{
  ApplyRealtime(qos);
  // Only the realtime writer can be synchronous; the default writer is always asynchronous.
  qos.publish_mode().kind = synchronous ? dds::SYNCHRONOUS_PUBLISH_MODE : dds::ASYNCHRONOUS_PUBLISH_MODE;
}

void ApplyRealtimeSocketProfile(dds::DataReaderQos& qos) { ApplyRealtime(qos); }

}  // namespace zelvar::middleware2
