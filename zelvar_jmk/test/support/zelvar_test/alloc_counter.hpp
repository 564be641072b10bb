// Process-wide count of heap allocations (operator new) while counting is on; the test executable that links
// alloc_counter.cpp replaces the global operator new to count them.
#pragma once

#include <cstdint>

namespace zelvar_test {

void StartAllocationCount();
// Stops counting and returns the allocations of all threads since the start.
std::uint64_t StopAllocationCount();

}  // namespace zelvar_test
