// Bounded waits on DDS discovery, for tests and benchmarks of the DDS layer.
#pragma once

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>

#include <chrono>

#include "zelvar_test/dds_test_types.hpp"

namespace zelvar_test {

// True once the writer and the reader have each discovered the other.
inline bool WaitMatched(eprosima::fastdds::dds::DataWriter* writer, eprosima::fastdds::dds::DataReader* reader,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
  return WaitUntil(
      [&] {
        eprosima::fastdds::dds::PublicationMatchedStatus pub_status;
        eprosima::fastdds::dds::SubscriptionMatchedStatus sub_status;
        writer->get_publication_matched_status(pub_status);
        reader->get_subscription_matched_status(sub_status);
        return pub_status.current_count > 0 && sub_status.current_count > 0;
      },
      timeout);
}

}  // namespace zelvar_test
