#include "runtime/decision/multi_decide.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace decision {

namespace {

std::int32_t sat_add(std::int32_t a, std::int32_t b) {
  const std::int64_t s = static_cast<std::int64_t>(a) + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int64_t dist_sq(const LocateResult& c, const Point& a) {
  const auto dx =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(c.x) - static_cast<std::uint32_t>(a.x));
  const auto dy =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(c.y) - static_cast<std::uint32_t>(a.y));
  // Each square is at most 2^62; a sum beyond the 64-bit range stays at the largest distance.
  std::int64_t sum = 0;
  if (__builtin_add_overflow(static_cast<std::int64_t>(dx) * dx, static_cast<std::int64_t>(dy) * dy,
                             &sum)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

}  // namespace

bool rect_inside(const perception::MatchRect& r, const SafeRect& safe) {
  return r.x >= safe.left && r.y >= safe.top &&
         sat_add(r.x, static_cast<std::int32_t>(r.w)) <= safe.right &&
         sat_add(r.y, static_cast<std::int32_t>(r.h)) <= safe.bottom;
}

std::string_view multi_decision_name(const MultiDecision& d) {
  static constexpr std::string_view names[] = {"Selected", "RetryLocate", "Abort"};
  return names[d.index()];
}

std::vector<LocateResult> rank_candidates_for_selection(const MultiDecisionInput& input) {
  struct Entry {
    const LocateResult* c;
    std::size_t pos;
  };
  std::vector<Entry> valid;
  for (std::size_t i = 0; i < input.candidates.size(); ++i) {
    const LocateResult& c = input.candidates[i];
    if (std::isfinite(c.confidence) && c.confidence >= input.min_score) valid.push_back({&c, i});
  }
  if (valid.empty()) return {};

  if (input.safe_rect) {
    std::vector<Entry> inside;
    for (const Entry& e : valid) {
      if (rect_inside(e.c->rect, *input.safe_rect)) inside.push_back(e);
    }
    if (!inside.empty()) valid = std::move(inside);
  }

  if (input.anchor) {
    const Point a = *input.anchor;
    std::stable_sort(valid.begin(), valid.end(), [&](const Entry& l, const Entry& r) {
      const std::int64_t dl = dist_sq(*l.c, a);
      const std::int64_t dr = dist_sq(*r.c, a);
      if (dl != dr) return dl < dr;
      if (l.c->confidence != r.c->confidence) return l.c->confidence > r.c->confidence;
      return l.pos < r.pos;
    });
  } else {
    std::stable_sort(valid.begin(), valid.end(), [](const Entry& l, const Entry& r) {
      if (l.c->confidence != r.c->confidence) return l.c->confidence > r.c->confidence;
      return l.pos < r.pos;
    });
  }

  std::vector<LocateResult> out;
  out.reserve(valid.size());
  for (const Entry& e : valid) out.push_back(*e.c);
  return out;
}

MultiDecision decide_multi(const MultiDecisionInput& input) {
  std::vector<LocateResult> ranked = rank_candidates_for_selection(input);
  if (!ranked.empty()) return Selected{ranked.front()};
  if (input.attempt < input.max_attempts) return MultiRetryLocate{};
  return MultiAbort{"no_valid_target"};
}

}  // namespace decision
