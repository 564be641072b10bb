// Reader listener: takes every available sample straight into the owner's record and calls the owner's callback
// once per `filtering_factor` valid samples. Runs on the participant's reception thread and takes no lock; the
// owner's callback does its own locking.
#pragma once

#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace zelvar::middleware2 {

template <typename T>
class FastDDSListener : public eprosima::fastdds::dds::DataReaderListener
{
public:
  using DataType = typename T::type;

  FastDDSListener() = default;
  ~FastDDSListener() override = default;

  FastDDSListener(const FastDDSListener&) = delete;
  FastDDSListener& operator=(const FastDDSListener&) = delete;

  // Set before the reader exists; never changed while it does.
  void Configure(std::function<void()> callback, DataType* message, std::uint32_t filtering_factor)
  {
    callback_ = std::move(callback);
    message_ = message;
    filtering_factor_ = filtering_factor;
    counter_.store(0, std::memory_order_relaxed);
  }

  // Fast DDS notifies once for every sample that became available together (a repaired gap of a reliable
  // reader delivers the missing sample and the ones held behind it at once), so each notification takes every
  // sample the reader holds; taking one would leave the rest behind until the next notification, for good.
  void on_data_available(eprosima::fastdds::dds::DataReader* reader) override
  {
    while (reader->take_next_sample(message_, &info_) == eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
      if (!info_.valid_data) {
        continue;  // disposal or unregistration notice
      }
      if (!callback_) {
        continue;
      }
      const std::uint64_t count = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
      if (count % filtering_factor_ == 0) {
        callback_();
      }
    }
  }

  // Information on the sample last taken (its writer and sequence number among it); read it from the callback,
  // which runs right after the take on the same thread.
  const eprosima::fastdds::dds::SampleInfo& last_info() const { return info_; }

  // Valid samples taken while a callback was set.
  std::uint64_t count() const { return counter_.load(std::memory_order_relaxed); }
  std::uint32_t filtering_factor() const { return filtering_factor_; }

private:
  DataType* message_ = nullptr;
  eprosima::fastdds::dds::SampleInfo info_;
  std::function<void()> callback_;
  std::uint32_t filtering_factor_ = 1;
  // Written by the reception thread only; atomic so that owners may read it from elsewhere.
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace zelvar::middleware2
