// One wire type's decoding, as a subscriber meets a sample from the network: any payload is either refused or
// decoded, never read beyond its end. A payload that decodes encodes again within the size the type support
// announces, and that encoding decodes to the same bytes (the codec is symmetric).
#include ZELVAR_FUZZ_HEADER

#include <fastdds/rtps/common/SerializedPayload.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using PubSub = ZELVAR_FUZZ_TYPE;
using Record = PubSub::type;
using Payload = eprosima::fastrtps::rtps::SerializedPayload_t;

bool Decode(const uint8_t* data, size_t size, Record& record)
{
  PubSub type_support;
  Payload payload(static_cast<uint32_t>(size));  // exactly the bytes received: reading past them is caught
  if (size > 0) {
    std::memcpy(payload.data, data, size);
  }
  payload.length = static_cast<uint32_t>(size);
  return type_support.deserialize(&payload, &record);
}

std::vector<uint8_t> Encode(Record& record)
{
  PubSub type_support;
  const uint32_t announced = type_support.getSerializedSizeProvider(&record)();
  Payload payload(announced);
  if (!type_support.serialize(&record, &payload) || payload.length > announced) {
    std::abort();  // the size provider announced too little
  }
  return std::vector<uint8_t>(payload.data, payload.data + payload.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Record record;
  if (!Decode(data, size, record)) {
    return 0;
  }
  const std::vector<uint8_t> first = Encode(record);
  Record again;
  if (!Decode(first.data(), first.size(), again)) {
    std::abort();  // refuses what it wrote itself
  }
  if (Encode(again) != first) {
    std::abort();  // decoding lost or changed something
  }
  return 0;
}
