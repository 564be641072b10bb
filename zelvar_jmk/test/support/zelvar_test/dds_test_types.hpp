// DDS test infrastructure for the middleware tests: a small test record with its type support (optionally keyed,
// with a switch that makes serialisation fail and a hook called while a sample is being written), a permissive
// raw-bytes type support that writes any payload under any registered type name, and a bounded wait.
#pragma once

#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/common/InstanceHandle.h>
#include <fastdds/rtps/common/SerializedPayload.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zelvar_test {

// Polls `done` until it holds or `timeout` passes; returns its last value.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Three little-endian uint32 after the CDR header: key, seq, value.
struct Counter
{
  std::uint32_t key = 0;
  std::uint32_t seq = 0;
  std::uint32_t value = 0;
  bool fail_serialize = false;  // not sent: makes the type support refuse to encode this sample

  bool operator==(const Counter& o) const { return key == o.key && seq == o.seq && value == o.value; }
};

// Called inside every Counter serialisation, i.e. on the writing thread inside DataWriter::write.
inline std::function<void()>& CounterSerializeHook()
{
  static std::function<void()> hook;
  return hook;
}

template <bool Keyed>
class CounterPubSubTypeT : public eprosima::fastdds::dds::TopicDataType
{
public:
  using type = Counter;
  static constexpr std::uint32_t kSize = 16;

  CounterPubSubTypeT()
  {
    setName(Keyed ? "zelvar_test::msg::dds_::KeyedCounter_" : "zelvar_test::msg::dds_::Counter_");
    m_typeSize = kSize;
    m_isGetKeyDefined = Keyed;
  }

  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override
  {
    const auto* c = static_cast<const Counter*>(data);
    if (auto& hook = CounterSerializeHook()) {
      hook();
    }
    if (c->fail_serialize || payload->max_size < kSize) {
      return false;
    }
    const std::uint8_t header[4] = {0x00, 0x01, 0x00, 0x00};
    std::memcpy(payload->data, header, 4);
    std::memcpy(payload->data + 4, &c->key, 4);
    std::memcpy(payload->data + 8, &c->seq, 4);
    std::memcpy(payload->data + 12, &c->value, 4);
    payload->length = kSize;
    payload->encapsulation = 1;
    return true;
  }

  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override
  {
    if (payload->length < kSize) {
      return false;
    }
    auto* c = static_cast<Counter*>(data);
    std::memcpy(&c->key, payload->data + 4, 4);
    std::memcpy(&c->seq, payload->data + 8, 4);
    std::memcpy(&c->value, payload->data + 12, 4);
    return true;
  }

  std::function<std::uint32_t()> getSerializedSizeProvider(void*) override
  {
    return [] { return kSize; };
  }
  void* createData() override { return new Counter(); }
  void deleteData(void* data) override { delete static_cast<Counter*>(data); }

  bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle, bool) override
  {
    if (!Keyed) {
      return false;
    }
    const auto* c = static_cast<const Counter*>(data);
    *handle = eprosima::fastrtps::rtps::InstanceHandle_t();
    std::memcpy(handle->value, &c->key, 4);
    return true;
  }
};

using CounterPubSubType = CounterPubSubTypeT<false>;
using KeyedCounterPubSubType = CounterPubSubTypeT<true>;

// A whole payload (CDR header included), written and read verbatim.
struct RawBytes
{
  std::vector<std::uint8_t> bytes;
};

// Registers under any type name, so that a raw writer can put arbitrary bytes on a topic of a real type.
class RawBytesPubSubType : public eprosima::fastdds::dds::TopicDataType
{
public:
  using type = RawBytes;

  RawBytesPubSubType(const std::string& type_name, std::uint32_t type_size)
  {
    setName(type_name.c_str());
    m_typeSize = type_size;
    m_isGetKeyDefined = false;
  }

  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override
  {
    const auto& bytes = static_cast<const RawBytes*>(data)->bytes;
    if (bytes.size() > payload->max_size) {
      return false;
    }
    if (!bytes.empty()) {
      std::memcpy(payload->data, bytes.data(), bytes.size());
    }
    payload->length = static_cast<std::uint32_t>(bytes.size());
    payload->encapsulation = bytes.size() > 1 && bytes[1] == 0 ? 0 : 1;
    return true;
  }

  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override
  {
    auto& bytes = static_cast<RawBytes*>(data)->bytes;
    bytes.assign(payload->data, payload->data + payload->length);
    return true;
  }

  std::function<std::uint32_t()> getSerializedSizeProvider(void* data) override
  {
    const auto* raw = static_cast<const RawBytes*>(data);
    return [raw] { return static_cast<std::uint32_t>(raw->bytes.size()); };
  }
  void* createData() override { return new RawBytes(); }
  void deleteData(void* data) override { delete static_cast<RawBytes*>(data); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

}  // namespace zelvar_test
