/*
 * Splits a nanosecond count into a timespec and sleeps with nanosleep, resuming with the time left
 * after every EINTR.
 */
#include "middleware2/pause.hpp"

#include <cerrno>
#include <ctime>

namespace zelvar::middleware2 {

void PauseNanoseconds(std::int64_t nanoseconds)
{
  // Zero or negative returns at once.
  if (nanoseconds <= 0) {
    return;
  }
  timespec remaining{static_cast<time_t>(nanoseconds / 1'000'000'000),
                     static_cast<long>(nanoseconds % 1'000'000'000)};
  timespec left{};
  // Any error other than EINTR ends the sleep early.
  while (::nanosleep(&remaining, &left) != 0 && errno == EINTR) {
    remaining = left;
  }
}

}  // namespace zelvar::middleware2
