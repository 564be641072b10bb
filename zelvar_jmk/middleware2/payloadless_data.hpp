// DATA submessages without a payload, found in received RTPS messages and turned into GAPs.
//
// A sample written with zero bytes of serialized data travels as a DATA submessage that carries neither data, nor
// key, nor inline QoS. Fast DDS 2.9 drops such a submessage on reception without marking its sequence number as
// received, so a reliable reader keeps asking the writer for it, gets the same submessage again, and delivers no
// later sample of that writer ever after. No record of ours encodes in zero bytes (the encapsulation header alone
// takes four), so such a sample can only be malformed: stating that its sequence number carries nothing for the
// reader (a GAP) drops it and lets the reader go on with the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvar::middleware2 {

// One DATA submessage replaced by a GAP.
struct PayloadlessSample
{
  std::uint8_t writer_prefix[12];  // GUID prefix of the RTPS message's sender
  std::uint8_t writer_entity[4];   // entity id of the writer
  std::int64_t sequence_number;
};

// Scans one received RTPS message. Every DATA submessage from a user writer that carries neither data, key nor
// inline QoS is replaced by a GAP for its sequence number (same reader, writer and byte order); every other byte
// keeps its place. Returns the number of submessages replaced; `out` then holds the rewritten message and
// `replaced` (when given) gets one entry per replaced submessage. With 0, neither is touched. A message that is
// not RTPS or whose submessages do not fit its size is left alone (0): the library refuses it on its own.
std::size_t GapPayloadlessData(const std::uint8_t* message, std::size_t size, std::vector<std::uint8_t>& out,
                               std::vector<PayloadlessSample>* replaced = nullptr);

}  // namespace zelvar::middleware2
