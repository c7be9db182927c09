#include "platform/sim/sim_clock.h"

namespace platform::sim {

namespace {
constexpr Duration kYieldStep = std::chrono::microseconds{50};
}

SimClock::SimClock(Mode mode, Instant start) : mode_(mode), now_(start) {}

Instant SimClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

void SimClock::wait_until(Instant deadline) { (void)wait_until(deadline, std::stop_token{}); }

bool SimClock::wait_until(Instant deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (stop.stop_requested()) return false;
  if (now_ >= deadline) return true;
  ++waiters_;
  changed_.notify_all();  // wakes wait_for_waiters
  while (now_ < deadline) {
    if (mode_ == Mode::auto_advance) {
      now_ = deadline;
      changed_.notify_all();
      break;
    }
    if (!changed_.wait(lock, stop, [&] { return now_ >= deadline || mode_ != Mode::manual; })) {
      break;  // stopped
    }
  }
  --waiters_;
  changed_.notify_all();
  return now_ >= deadline && !stop.stop_requested();
}

bool SimClock::watch_until(Instant deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, stop, [&] { return now_ >= deadline; });
  return now_ >= deadline && !stop.stop_requested();
}

void SimClock::yield() {
  std::unique_lock lock(mu_);
  if (mode_ == Mode::auto_advance) {
    now_ += kYieldStep;
    changed_.notify_all();
    return;
  }
  ++waiters_;
  changed_.notify_all();
  const Instant seen = now_;
  changed_.wait_for(lock, std::chrono::milliseconds{1},
                    [&] { return now_ != seen || mode_ != Mode::manual; });
  --waiters_;
}

SimClock::Mode SimClock::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

void SimClock::set_mode(Mode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
  changed_.notify_all();
}

void SimClock::advance(Duration d) {
  std::lock_guard lock(mu_);
  if (d.count() > 0) now_ += d;
  changed_.notify_all();
}

void SimClock::set_time(Instant t) {
  std::lock_guard lock(mu_);
  if (t > now_) now_ = t;
  changed_.notify_all();
}

std::size_t SimClock::waiters() const {
  std::lock_guard lock(mu_);
  return waiters_;
}

bool SimClock::wait_for_waiters(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return waiters_ >= n; });
}

}  // namespace platform::sim
