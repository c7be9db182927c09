#include "runtime/flags.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace runtime {

std::atomic<bool> STOP_REQUESTED{false};
std::atomic<bool> RUNTIME_RUNNING{false};

namespace {

struct Registry {
  std::mutex mu;
  std::vector<StopToken> runs;
};

Registry& registry() {
  static Registry* r = new Registry();  // threads still running at exit may use it
  return *r;
}

}  // namespace

RunRegistration::RunRegistration(StopToken token) : token_(std::move(token)), active_(true) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.runs.push_back(token_);
  RUNTIME_RUNNING.store(true);
}

RunRegistration::RunRegistration(RunRegistration&& other) noexcept
    : token_(other.token_), active_(other.active_) {
  other.active_ = false;
}

RunRegistration& RunRegistration::operator=(RunRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    token_ = other.token_;
    active_ = other.active_;
    other.active_ = false;
  }
  return *this;
}

void RunRegistration::reset() {
  if (!active_) return;
  active_ = false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = std::find(r.runs.begin(), r.runs.end(), token_);
  if (it != r.runs.end()) r.runs.erase(it);
  RUNTIME_RUNNING.store(!r.runs.empty());
}

RunRegistration register_run() { return RunRegistration(StopToken{}); }

void request_stop_all() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  STOP_REQUESTED.store(true);
  for (const StopToken& t : r.runs) t.request_stop();
}

std::size_t registered_runs() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.runs.size();
}

std::size_t unstopped_runs() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return static_cast<std::size_t>(std::count_if(
      r.runs.begin(), r.runs.end(), [](const StopToken& t) { return !t.stop_requested(); }));
}

namespace orchestrator {

bool sleep_with_stop(platform::Clock& clock, const StopToken& stop, std::uint64_t ms) {
  if (ms == 0) return stop.stop_requested();
  (void)clock.sleep_for(platform::millis(ms), stop.get());
  return stop.stop_requested();
}

}  // namespace orchestrator
}  // namespace runtime
