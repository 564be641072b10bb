// Global operator new replacement that records the largest request per thread while a probe is active. Kept in
// its own translation unit so that the compiler never pairs these bodies with inlined allocations.
#include "zelvar_test/alloc_probe.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local bool g_probing = false;
thread_local std::size_t g_largest = 0;
}  // namespace

namespace zelvar_test {

void StartAllocationProbe()
{
  g_largest = 0;
  g_probing = true;
}

std::size_t StopAllocationProbe()
{
  g_probing = false;
  return g_largest;
}

}  // namespace zelvar_test

void* operator new(std::size_t size)
{
  if (g_probing && size > g_largest) g_largest = size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
