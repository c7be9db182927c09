// The process-wide run flags of the find-and-click runtime, the per-run stop tokens and the
// stop-aware sleep through which every wait of a run passes.
//
// Every accepted start registers a run with its own stop token before its task begins.
// stop_runtime_task raises STOP_REQUESTED and the token of every registered run, so a stop
// reaches the runs it was meant for whenever it arrives (also during the launch wait), and
// never a run that starts afterwards. RUNTIME_RUNNING is true while at least one run is
// registered: from the accepted start until the run has emitted its result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/clock.h"

namespace runtime {

// A stop of the runtime was requested. Kept for readers elsewhere; the runs themselves
// watch their own tokens.
extern std::atomic<bool> STOP_REQUESTED;
// A runtime task is running (or accepted and about to run).
extern std::atomic<bool> RUNTIME_RUNNING;

// One run's stop flag, shared between the run and the stop command.
class StopToken {
 public:
  StopToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  bool stop_requested() const { return flag_->load(); }
  void request_stop() const { flag_->store(true); }
  friend bool operator==(const StopToken& a, const StopToken& b) { return a.flag_ == b.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A run's place among the registered runs; unregisters when destroyed (or reset), which
// clears RUNTIME_RUNNING when it was the last one.
class RunRegistration {
 public:
  RunRegistration() = default;
  explicit RunRegistration(StopToken token);
  ~RunRegistration() { reset(); }
  RunRegistration(RunRegistration&& other) noexcept;
  RunRegistration& operator=(RunRegistration&& other) noexcept;
  RunRegistration(const RunRegistration&) = delete;
  RunRegistration& operator=(const RunRegistration&) = delete;

  const StopToken& token() const { return token_; }
  bool active() const { return active_; }
  void reset();

 private:
  StopToken token_;
  bool active_ = false;
};

// Registers a new run with a fresh token and sets RUNTIME_RUNNING.
RunRegistration register_run();

// Raises STOP_REQUESTED and the token of every registered run.
void request_stop_all();

// Runs registered now.
std::size_t registered_runs();

namespace orchestrator {

// Sleeps `ms` milliseconds on the platform clock in slices of at most 50 ms, checking the
// token before each; answers true when a stop was requested (at once, or seen at the end).
// With 0 it only answers the token.
bool sleep_with_stop(platform::Clock& clock, const StopToken& stop, std::uint64_t ms);

}  // namespace orchestrator
}  // namespace runtime
