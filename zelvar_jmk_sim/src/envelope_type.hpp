// A writer-side type support that sends either a typed record (through the generated type support) or a payload
// given byte for byte. It registers under the generated type's name, so readers of the real type match it; the
// raw path lets the simulated robot put malformed or hand-built samples on the wire.
#pragma once

#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/common/SerializedPayload.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace zelvar_sim::detail {

template <class PubSubType>
class EnvelopeType : public eprosima::fastdds::dds::TopicDataType {
 public:
  using Record = typename PubSubType::type;

  // What one write hands to the type support: exactly one of the two pointers is set.
  struct Envelope {
    const Record* record = nullptr;
    const std::vector<uint8_t>* raw = nullptr;
  };

  EnvelopeType()
  {
    setName(inner_.getName());
    m_typeSize = inner_.m_typeSize;
    m_isGetKeyDefined = false;
  }

  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override
  {
    auto* envelope = static_cast<Envelope*>(data);
    if (envelope->raw != nullptr) {
      const std::vector<uint8_t>& raw = *envelope->raw;
      if (raw.size() > payload->max_size) {
        return false;
      }
      if (!raw.empty()) {
        std::memcpy(payload->data, raw.data(), raw.size());
      }
      payload->length = static_cast<uint32_t>(raw.size());
      payload->encapsulation = (raw.size() > 1 && raw[1] == 0) ? CDR_BE : CDR_LE;
      return true;
    }
    return inner_.serialize(const_cast<Record*>(envelope->record), payload);
  }

  // Writers only: nothing is ever read through this type.
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t*, void*) override { return false; }

  std::function<uint32_t()> getSerializedSizeProvider(void* data) override
  {
    auto* envelope = static_cast<Envelope*>(data);
    if (envelope->raw != nullptr) {
      const auto size = static_cast<uint32_t>(envelope->raw->size());
      return [size]() { return size; };
    }
    return inner_.getSerializedSizeProvider(const_cast<Record*>(envelope->record));
  }

  void* createData() override { return new Envelope(); }
  void deleteData(void* data) override { delete static_cast<Envelope*>(data); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }

 private:
  PubSubType inner_;
};

}  // namespace zelvar_sim::detail
