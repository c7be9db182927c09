// The monotonic clock with absolute waits that every timed loop uses. Waiting for an
// absolute deadline (instead of sleeping for a duration) keeps periodic schedules free of
// drift. Every wait that a stop must be able to cut short takes a std::stop_token and wakes
// the moment the stop is requested, so no loop needs to look at a flag every few
// milliseconds. Tests substitute a manual clock (platform/sim/sim_clock.h) so that timing is
// deterministic.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <stop_token>

namespace platform {

// The epoch of Instant: an arbitrary fixed moment (boot, or the start of a test).
struct MonotonicEpoch {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<MonotonicEpoch, duration>;
  static constexpr bool is_steady = true;
};

using Duration = std::chrono::nanoseconds;
using Instant = MonotonicEpoch::time_point;

// Whole milliseconds of a non-negative duration, rounded down (negative durations give 0).
constexpr std::uint64_t whole_millis(Duration d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000);
}

// `ms` milliseconds, saturating at the longest duration.
constexpr Duration millis(std::uint64_t ms) {
  constexpr auto kMaxMs =
      static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max() / 1'000'000);
  return ms >= kMaxMs ? Duration::max() : Duration{static_cast<Duration::rep>(ms) * 1'000'000};
}

// t + d for d >= 0, saturating at the latest instant.
constexpr Instant later(Instant t, Duration d) {
  return d > Instant::max() - t ? Instant::max() : t + d;
}

class Clock {
 public:
  virtual ~Clock() = default;

  // The current monotonic time.
  virtual Instant now() = 0;

  // Blocks until now() >= deadline; a deadline in the past returns at once.
  virtual void wait_until(Instant deadline) = 0;

  // Blocks until now() >= deadline or until `stop` is requested, whichever comes first.
  // True when the deadline was reached without a stop; false as soon as a stop is requested
  // (at once when it already was). A token that can never be stopped waits the whole way.
  virtual bool wait_until(Instant deadline, std::stop_token stop) = 0;

  // wait_until for a thread that only watches over work done by others (a watchdog): on the
  // system clock the same; a simulated clock never moves on for such a wait and does not
  // count it as a waiter, so a watchdog neither drives nor holds up simulated time.
  virtual bool watch_until(Instant deadline, std::stop_token stop) {
    return wait_until(deadline, std::move(stop));
  }

  // Gives the processor away briefly.
  virtual void yield() = 0;

  void sleep_for(Duration d) { wait_until(later(now(), d)); }
  // sleep_for that `stop` cuts short; true when the whole duration passed without a stop.
  bool sleep_for(Duration d, std::stop_token stop) {
    return wait_until(later(now(), d), std::move(stop));
  }
};

// The system's monotonic clock (CLOCK_MONOTONIC), with absolute-deadline sleeps.
class SteadyClock final : public Clock {
 public:
  Instant now() override;
  void wait_until(Instant deadline) override;
  bool wait_until(Instant deadline, std::stop_token stop) override;
  void yield() override;
};

}  // namespace platform
