// Samples of the default participant to lose on the wire (a fault knob of the simulated robot): the filter of
// Fast DDS's test UDP transport asks the dropper about every DATA submessage it is about to send.
#pragma once

#include <fastdds/rtps/messages/CDRMessage.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

namespace zelvar_sim::detail {

// Samples to lose on the wire, by writer. A DATA submessage with a sequence number above every one seen before
// from its writer is a first transmission; a repair repeats a number already seen and always passes.
class DataDropper {
 public:
  using Writer = std::array<uint8_t, 4>;  // entity id of the writer (its participant is the robot's)

  void Add(const Writer& writer, unsigned count)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[writer] += count;
  }
  uint64_t Dropped() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }

  // Filter of the test transport; `msg` stands at the body of a DATA submessage.
  bool ShouldDrop(eprosima::fastrtps::rtps::CDRMessage_t& msg);

 private:
  mutable std::mutex mutex_;
  std::map<Writer, unsigned> pending_;
  std::map<Writer, int64_t> highest_;
  uint64_t dropped_ = 0;
};

}  // namespace zelvar_sim::detail
