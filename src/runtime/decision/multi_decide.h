// Choosing one of several located candidates: filter by confidence and a safety rectangle,
// order by closeness to an anchor point (or by confidence), take the first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "perception/locate.h"

namespace decision {

using perception::locate::LocateResult;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// All edges inclusive.
struct SafeRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const SafeRect&, const SafeRect&) = default;
};

// Whether `r` lies inside `safe` (edges included; sums saturate at the 32-bit limits).
bool rect_inside(const perception::MatchRect& r, const SafeRect& safe);

struct MultiDecisionInput {
  std::vector<LocateResult> candidates;
  std::optional<Point> anchor;
  std::optional<SafeRect> safe_rect;
  std::uint32_t attempt = 0;
  std::uint32_t max_attempts = 0;
  float min_score = 0.0F;
};

struct Selected {
  LocateResult candidate;
};
struct MultiRetryLocate {};
struct MultiAbort {
  std::string reason;  // always "no_valid_target"
};

using MultiDecision = std::variant<Selected, MultiRetryLocate, MultiAbort>;

// "Selected", "RetryLocate" or "Abort".
std::string_view multi_decision_name(const MultiDecision& d);

// The candidates with a finite confidence of at least `min_score`; only those inside the
// safety rectangle when any is; ordered by distance to the anchor (then higher confidence,
// then input order) or, without an anchor, by confidence (then input order).
std::vector<LocateResult> rank_candidates_for_selection(const MultiDecisionInput& input);

// The first ranked candidate; otherwise RetryLocate while attempt < max_attempts, else Abort.
MultiDecision decide_multi(const MultiDecisionInput& input);

}  // namespace decision
