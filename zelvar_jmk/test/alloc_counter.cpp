// Global operator new replacement counting the allocations of every thread while counting is on. Kept in its own
// translation unit so that the compiler never pairs these bodies with inlined allocations.
#include "zelvar_test/alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_count{0};
}  // namespace

namespace zelvar_test {

void StartAllocationCount()
{
  g_count = 0;
  g_counting = true;
}

std::uint64_t StopAllocationCount()
{
  g_counting = false;
  return g_count.load();
}

}  // namespace zelvar_test

void* operator new(std::size_t size)
{
  if (g_counting.load(std::memory_order_relaxed)) {
    g_count.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
  return ::operator new(size);
}

void operator delete(void* p) noexcept
{
  std::free(p);
}

void operator delete[](void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
  std::free(p);
}
