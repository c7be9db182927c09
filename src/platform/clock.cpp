#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <thread>

namespace platform {

Instant SteadyClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Instant{Duration{std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec}};
}

void SteadyClock::wait_until(Instant deadline) {
  const std::int64_t ns = deadline.time_since_epoch().count();
  if (ns <= 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Interrupted by a signal: sleep on towards the same absolute deadline.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void SteadyClock::yield() { std::this_thread::yield(); }

}  // namespace platform
