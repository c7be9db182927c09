// The monotonic clock with absolute waits that every timed loop uses. Waiting for an
// absolute deadline (instead of sleeping for a duration) keeps periodic schedules free of
// drift. Tests substitute a manual clock (platform/sim/sim_clock.h) so that timing is
// deterministic.
#pragma once

#include <chrono>
#include <cstdint>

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

class Clock {
 public:
  virtual ~Clock() = default;

  // The current monotonic time.
  virtual Instant now() = 0;

  // Blocks until now() >= deadline; a deadline in the past returns at once.
  virtual void wait_until(Instant deadline) = 0;

  // Gives the processor away briefly, for loops that poll the last moments before a
  // deadline.
  virtual void yield() = 0;

  void sleep_for(Duration d) { wait_until(now() + d); }
};

// The system's monotonic clock (CLOCK_MONOTONIC), with absolute-deadline sleeps.
class SteadyClock final : public Clock {
 public:
  Instant now() override;
  void wait_until(Instant deadline) override;
  void yield() override;
};

}  // namespace platform
