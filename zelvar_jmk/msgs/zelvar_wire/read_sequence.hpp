// Guarded sequence decoding for the wire types.
//
// A sequence starts with a 32-bit element count taken from the network. Every element occupies at least one byte,
// so a count larger than the bytes left in the payload can only come from a malformed sample: it is refused as
// running out of data before the vector is resized, so that a short payload can never make the reader allocate
// gigabytes. The generated deserialize functions read every sequence member through this helper.
#ifndef ZELVAR_WIRE_READ_SEQUENCE_HPP_
#define ZELVAR_WIRE_READ_SEQUENCE_HPP_

#include <fastcdr/Cdr.h>
#include <fastcdr/exceptions/NotEnoughMemoryException.h>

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

}  // namespace wire
}  // namespace zelvar

#endif  // ZELVAR_WIRE_READ_SEQUENCE_HPP_
