// Reporting a replay's steps to the page: a failed step always and at once; the others within
// a budget (a burst, then a few a second), so that a fast or looping replay cannot flood it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/app_handle.h"
#include "platform/clock.h"
#include "recording/replay_actions.h"
#include "recording/types.h"

namespace recording {

class StepReporter {
 public:
  StepReporter(framework::AppHandle& app, platform::Clock& clock, std::string session_id,
               std::uint64_t run_id)
      : app_(app),
        clock_(clock),
        session_id_(std::move(session_id)),
        run_id_(run_id),
        budget_at_(clock.now()) {}

  // Reports the step of the event at `index` (in the request) in pass `passes_done` (from
  // 0); answers true when it failed (the pass ends).
  bool report(std::size_t index, const RecordedEvent& event, const StepOutcome& outcome,
              std::uint32_t passes_done);

 private:
  static constexpr double kBurst = 64;
  static constexpr double kStepsPerSecond = 20;

  framework::AppHandle& app_;
  platform::Clock& clock_;
  std::string session_id_;
  std::uint64_t run_id_;
  // The budget left, when it was last refilled, and how many steps went unreported since
  // the last report.
  double budget_ = kBurst;
  platform::Instant budget_at_;
  std::uint64_t left_out_ = 0;
};

}  // namespace recording
