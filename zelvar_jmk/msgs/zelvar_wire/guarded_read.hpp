// Guarded decoding helpers for the wire types, used by the generated deserialize functions.
//
// A sequence starts with a 32-bit element count taken from the network. Every element occupies at least one byte,
// so a count larger than the bytes left in the payload can only come from a malformed sample: it is refused as
// running out of data before the vector is resized, so that a short payload can never make the reader allocate
// gigabytes.
//
// A boolean travels as one byte, 0 or 1. Fast CDR refuses other values for a single boolean but copies boolean
// arrays byte by byte; an array byte other than 0 or 1 is refused here the same way, so that no bool ever holds
// an invalid value.
#ifndef ZELVAR_WIRE_GUARDED_READ_HPP_
#define ZELVAR_WIRE_GUARDED_READ_HPP_

#include <fastcdr/Cdr.h>
#include <fastcdr/exceptions/BadParamException.h>
#include <fastcdr/exceptions/NotEnoughMemoryException.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvar {
namespace wire {

template<class T>
inline void read_sequence(eprosima::fastcdr::Cdr& cdr, std::vector<T>& sequence)
{
    eprosima::fastcdr::Cdr::state before_count = cdr.getState();
    uint32_t count = 0;
    cdr >> count;
    // Decoding reads the borrowed payload buffer, which jump() never grows: it fails when fewer than count bytes
    // are left and then moves nothing.
    const bool fits = cdr.jump(count);
    cdr.setState(before_count);
    if (!fits)
    {
        throw eprosima::fastcdr::exception::NotEnoughMemoryException(
                  eprosima::fastcdr::exception::NotEnoughMemoryException::NOT_ENOUGH_MEMORY_MESSAGE_DEFAULT);
    }
    cdr >> sequence;
}

template<std::size_t N>
inline void read_bool_array(eprosima::fastcdr::Cdr& cdr, std::array<bool, N>& values)
{
    std::array<uint8_t, N> bytes;
    cdr.deserializeArray(bytes.data(), N);
    for (std::size_t i = 0; i < N; ++i)
    {
        if (bytes[i] > 1)
        {
            throw eprosima::fastcdr::exception::BadParamException("Unexpected byte value in a boolean array");
        }
    }
    for (std::size_t i = 0; i < N; ++i)
    {
        values[i] = bytes[i] == 1;
    }
}

}  // namespace wire
}  // namespace zelvar

#endif  // ZELVAR_WIRE_GUARDED_READ_HPP_
