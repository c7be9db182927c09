#include "platform/clock.h"

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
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

bool SteadyClock::wait_until(Instant deadline, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (!stop.stop_possible()) {
    wait_until(deadline);
    return true;
  }
  // std::chrono::steady_clock is CLOCK_MONOTONIC too, and its condition-variable waits are
  // absolute waits on that clock: the same deadline, and a stop wakes the wait at once.
  const std::chrono::steady_clock::time_point until{deadline.time_since_epoch()};
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lock(mu);
    stopped = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  while (!stopped) {
    if (cv.wait_until(lock, until) == std::cv_status::timeout) break;
  }
  return !stopped;
}

void SteadyClock::yield() { std::this_thread::yield(); }

}  // namespace platform
