// The records of a find-and-click task: its immutable description (RuntimeTaskSpec), what
// the loops hand to the steps (AttemptContext, ChosenCandidate), the trace records of a run
// and the run's outcome (RuntimeResult).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/targets.h"
#include "config/template_set.h"
#include "perception/locate.h"
#include "runtime/decision/next_action.h"
#include "runtime/error.h"

namespace runtime {
namespace types {

using Json = nlohmann::json;
using pavro::config::CaptureRect;
using Rect = pavro::config::CaptureRect;  // {x, y, w, h} in screen points
using pavro::config::TemplateColorGateConfig;
using pavro::config::TemplateVariant;
using perception::locate::LocateResult;

// The runtime's own copy of the target window's identity.
struct WindowGuardSpec {
  std::optional<std::uint64_t> hwnd;
  std::optional<std::uint32_t> pid;
  std::string exe;
  std::optional<std::string> class_name;
  std::optional<std::string> title;
  bool require_foreground = false;

  // Whether the loops run the focus step for this window.
  bool wants_focus() const { return require_foreground || hwnd.has_value() || pid.has_value(); }

  friend bool operator==(const WindowGuardSpec&, const WindowGuardSpec&) = default;
};

struct AnchorPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const AnchorPoint&, const AnchorPoint&) = default;
};

// One find-and-click task, fixed when the task starts.
struct RuntimeTaskSpec {
  std::string session_id;
  std::uint64_t run_id = 0;
  std::optional<std::string> step_id = "S1";
  std::string template_id;  // the template set's id when a target was found
  std::optional<std::string> template_set_id;
  std::vector<TemplateVariant> template_variants;
  float threshold = 0.75F;
  std::uint32_t max_retry = 1;
  std::uint64_t retry_backoff_ms = 0;
  bool fallback_enabled = false;
  std::vector<std::string> fallback_stages;
  float threshold_floor = 0.0F;
  bool vote_enabled = false;
  std::uint32_t vote_radius_px = 1;
  std::uint32_t vote_min_votes = 1;
  bool tracking_enabled = false;
  std::uint64_t tracking_tick_ms = 1;
  std::int32_t tracking_local_radius_px = 0;
  std::uint32_t tracking_fallback_after_miss = 0;
  std::optional<std::uint64_t> tracking_max_duration_ms;  // none: no limit
  std::uint64_t click_cooldown_ms = 0;
  std::int32_t hit_dedup_grid_px = 0;  // as configured, not clamped
  std::optional<CaptureRect> capture_rect;
  std::optional<TemplateColorGateConfig> color_gate;
  std::optional<AnchorPoint> anchor;
  bool anchor_mode = false;
  WindowGuardSpec window_guard;

  std::optional<std::string_view> step() const {
    return step_id ? std::optional<std::string_view>(*step_id) : std::nullopt;
  }
  // "anchor" or "template".
  std::string_view mode_text() const { return anchor_mode ? "anchor" : "template"; }
};

// What a loop tells a step about the current attempt.
struct AttemptContext {
  std::uint32_t attempt = 1;
  std::uint32_t retry_count = 0;
  std::uint32_t fallback_stage = 0;
  float threshold = 0.0F;
};

// The candidate about to be clicked.
struct ChosenCandidate {
  std::uint32_t rank = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  float confidence = 0.0F;
};

// The record of one trace kept in the run's trace list.
struct TraceEventRef {
  std::string event;
  std::string step;
  std::string ts;
  Json payload;
};

// The run's trace list. Only ever appended to; it keeps the newest `capacity` records so
// that a long tracking run does not grow without bound, and counts the ones it let go.
class TraceList {
 public:
  static constexpr std::size_t kDefaultCapacity = 1024;

  explicit TraceList(std::size_t capacity = kDefaultCapacity)
      : capacity_(capacity == 0 ? 1 : capacity) {}

  void push(TraceEventRef record);
  // Appends a record stamped with the current time.
  void push(std::string_view event, std::string_view step, Json payload);

  std::size_t size() const { return records_.size(); }
  std::size_t capacity() const { return capacity_; }
  std::uint64_t dropped() const { return dropped_; }
  const std::deque<TraceEventRef>& records() const { return records_; }
  std::vector<TraceEventRef> to_vector() const { return {records_.begin(), records_.end()}; }

 private:
  std::size_t capacity_;
  std::deque<TraceEventRef> records_;
  std::uint64_t dropped_ = 0;
};

enum class RuntimeStatus { Completed, Retried, Aborted, Failed };

std::string_view status_text(RuntimeStatus s);

// The outcome of one run. Its stop reason is the reason of a final Abort action.
struct RuntimeResult {
  RuntimeStatus status = RuntimeStatus::Failed;
  decision::NextAction final_action = decision::Abort{};
  std::uint32_t attempts = 0;
  std::uint64_t latency_ms = 0;
  std::optional<LocateResult> chosen;
  std::optional<RuntimeError> error;
  std::vector<TraceEventRef> trace;

  // The reason of a final Abort, or none.
  std::optional<std::string> stop_reason() const;
};

}  // namespace types

using namespace types;  // NOLINT: the runtime's vocabulary

}  // namespace runtime
