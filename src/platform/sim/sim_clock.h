// A clock for tests: time moves only when the test says so (manual), or jumps straight to
// every deadline that somebody waits for (auto-advance), so timed code runs at once and
// still sees the time it expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/clock.h"

namespace platform::sim {

class SimClock final : public Clock {
 public:
  enum class Mode {
    manual,        // wait_until blocks until advance()/set_time() reach the deadline
    auto_advance,  // wait_until moves the time to the deadline and returns
  };

  explicit SimClock(Mode mode = Mode::auto_advance,
                    Instant start = Instant{std::chrono::seconds{1000}});

  Instant now() override;
  void wait_until(Instant deadline) override;
  // Manual: as above, and a stop ends the wait at once. Auto-advance: a stop requested
  // before the call answers false without moving the time.
  bool wait_until(Instant deadline, std::stop_token stop) override;
  // In both modes: blocks until advance()/set_time() or another thread's wait reach the
  // deadline, or until the stop; not counted in waiters().
  bool watch_until(Instant deadline, std::stop_token stop) override;
  // Manual: blocks until the time changes, or for at most 1 ms of real time.
  // Auto-advance: moves the time on by 50 microseconds.
  void yield() override;

  Mode mode() const;
  void set_mode(Mode mode);  // switching to auto-advance releases every waiter

  void advance(Duration d);
  void set_time(Instant t);  // never moves backwards: an earlier time is ignored

  // Threads now blocked in wait_until() or yield().
  std::size_t waiters() const;
  // Blocks (in real time, at most `timeout`) until at least `n` threads wait; answers
  // whether they do. Lets a test advance the time only once the code under test waits.
  bool wait_for_waiters(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds{5});

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  Mode mode_;
  Instant now_;
  std::size_t waiters_ = 0;
};

}  // namespace platform::sim
