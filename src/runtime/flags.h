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
#include <stop_token>

#include "platform/clock.h"

namespace runtime {

// A stop of the runtime was requested. Kept for readers elsewhere; the runs themselves
// watch their own tokens.
extern std::atomic<bool> STOP_REQUESTED;
// A runtime task is running (or accepted and about to run).
extern std::atomic<bool> RUNTIME_RUNNING;

// One run's stop, shared between the run and the stop command. Copies share one stop;
// get() is the token that the run's waits watch, so a stop wakes them at once.
class StopToken {
 public:
  StopToken() = default;
  bool stop_requested() const { return source_.stop_requested(); }
  void request_stop() const {
    std::stop_source s = source_;  // request_stop is not const on the source itself
    s.request_stop();
  }
  std::stop_token get() const { return source_.get_token(); }
  friend bool operator==(const StopToken& a, const StopToken& b) { return a.source_ == b.source_; }

 private:
  std::stop_source source_;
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

// Registered runs whose stop has not been asked for: the runs that still go on.
std::size_t unstopped_runs();

namespace orchestrator {

// Sleeps `ms` milliseconds on the platform clock in one wait that a stop ends at once;
// answers true when a stop was requested (during the wait, or already at its end). With 0
// it only answers the token.
bool sleep_with_stop(platform::Clock& clock, const StopToken& stop, std::uint64_t ms);

}  // namespace orchestrator
}  // namespace runtime
