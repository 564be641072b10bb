// Largest single heap request of the calling thread while a probe is active (the test executable that links
// alloc_probe.cpp replaces the global operator new to record it).
#ifndef ZELVAR_TEST_ALLOC_PROBE_HPP_
#define ZELVAR_TEST_ALLOC_PROBE_HPP_

#include <cstddef>

namespace zelvar_test {

void StartAllocationProbe();
// Stops the probe and returns the largest request made on this thread since it started.
std::size_t StopAllocationProbe();

}  // namespace zelvar_test

#endif  // ZELVAR_TEST_ALLOC_PROBE_HPP_
