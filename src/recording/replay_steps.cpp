#include "recording/replay_steps.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "recording/replay_trace.h"

namespace recording {

bool StepReporter::report(std::size_t index, const RecordedEvent& event, const StepOutcome& outcome,
                          std::uint32_t passes_done) {
  const auto& sid = session_id_;
  const auto step = "replay-" + std::to_string(index);
  const bool failed = outcome.status == "failed";
  const bool skipped = outcome.status == "skipped";
  if (event.event_type == "mouse.move" && !failed && !skipped) return false;
  Json payload = {{"session_id", sid},
                  {"run_id", run_id_},
                  {"index", index},
                  {"event_type", event.event_type},
                  {"status", outcome.status},
                  {"error_code", outcome.error_code ? Json(*outcome.error_code) : Json()}};
  if (outcome.detail) payload["detail"] = *outcome.detail;
  if (failed) {
    emit_replay_trace(app_, sid, run_id_, "recording.replay_step", true, step, std::move(payload));
    log_replay_step_failed(sid, run_id_, index, event.event_type, outcome.error_code);
    return true;
  }
  // An event that could not be replayed is always told the first time round (but pointer
  // movements held back from this application's windows, which come in streams, only within
  // the budget). Other steps reach the page within the budget; the next step sent says how
  // many were left out.
  const bool stream = event.event_type == "mouse.move" && outcome.error_code == kOwnWindowInput;
  if (skipped && passes_done == 0 && !stream) {
    emit_replay_ui_trace(app_, sid, run_id_, step, std::move(payload));
    return false;
  }
  const platform::Instant now = clock_.now();
  const double refill = std::chrono::duration<double>(now - budget_at_).count() * kStepsPerSecond;
  budget_ = std::min(kBurst, budget_ + std::max(0.0, refill));
  budget_at_ = now;
  if (budget_ < 1.0) {
    ++left_out_;
    return false;
  }
  budget_ -= 1.0;
  if (left_out_ > 0) payload["coalesced"] = std::exchange(left_out_, 0);
  emit_replay_ui_trace(app_, sid, run_id_, step, std::move(payload));
  return false;
}

}  // namespace recording
