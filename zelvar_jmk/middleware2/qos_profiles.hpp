// The two QoS profiles of every SDK writer and reader. Each function changes exactly the fields its profile names
// and leaves the rest as the caller's starting QoS (the publisher's or subscriber's default) has them.
//
// default profile:          reliable, volatile, keep last max(depth, 1), asynchronous writers
// real-time socket profile: best effort, volatile, keep last 1, 50 us blocking bound, writers synchronous or not
#pragma once

#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

namespace zelvar::middleware2 {

void ApplyDefaultProfile(eprosima::fastdds::dds::DataWriterQos& qos, int depth);
void ApplyDefaultProfile(eprosima::fastdds::dds::DataReaderQos& qos, int depth);

// synchronous: the sample is sent inside the write call; otherwise the library's publishing thread sends it.
void ApplyRealtimeSocketProfile(eprosima::fastdds::dds::DataWriterQos& qos, bool synchronous);
void ApplyRealtimeSocketProfile(eprosima::fastdds::dds::DataReaderQos& qos);

}  // namespace zelvar::middleware2
