// Candidate selection: from one locate outcome to at most one candidate to click, through
// the ranked list, the validity filter, the multi-candidate decision and the vote, with the
// "decision.multi.invoke" and "decision.multi.result" traces. The attempt loop and the
// tracking loop share it; they differ in where the anchor and the safe rectangle come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/decision/multi_decide.h"
#include "runtime/locate_step.h"
#include "runtime/run_context.h"
#include "runtime/tracking_geometry.h"
#include "runtime/vote.h"

namespace runtime {

struct SelectionInput {
  float threshold = 0.0F;
  std::uint32_t attempt = 0;  // for the decision's attempt limit
  std::uint32_t max_attempts = 0;
  // Tracking: the anchor and safe rectangle are always these.
  struct Tracking {
    Point anchor;
    SafeRect safe;
  };
  std::optional<Tracking> tracking;
};

struct Selection {
  // The ranked list's length, the anchor and safe rectangle in use.
  std::size_t ranked_len = 0;
  bool topk_source = false;  // the source list is the ranked list
  std::optional<Point> anchor;
  std::optional<SafeRect> safe;
  std::optional<SafeRect> grown_capture;  // attempt loop: the capture rectangle widened by 64

  std::string selection_rule;
  std::string selection_strategy;
  std::string chosen_reason;
  std::string candidates_source;
  bool safe_rect_fallback = false;
  std::size_t valid_count = 0;
  std::size_t safe_count = 0;
  std::size_t unsafe_count = 0;
  std::size_t in_safe_count = 0;

  decision::MultiDecision decision = decision::MultiRetryLocate{};
  bool selected() const { return std::holds_alternative<decision::Selected>(decision); }

  // When selected: the candidate to click (possibly the vote's), its meta and summary.
  std::optional<LocateResult> chosen;
  std::optional<CandidateMeta> chosen_meta;
  ChosenCandidate summary;
  bool selected_by_vote = false;

  // The vote's report (vote enabled only).
  std::uint32_t vote_window_attempts = 0;
  std::optional<Json> vote_selected_cluster;
  std::optional<Json> vote_clusters;
};

// Runs the selection and logs its two decision traces; records "multi_decide". `vote` is
// used when the task has voting on.
Selection select_candidate(RunContext& run, const LocateOutcome& outcome, const SelectionInput& in,
                           VoteState& vote);

// {"rank", "x", "y", "confidence", "scale"} of the chosen candidate, with "distance_sq" when
// there is an anchor and "safe" when there is a safe rectangle.
Json chosen_candidate_json(const Selection& s);

// Puts the keys every "locate_target_chosen" form with a selection shares: the chosen
// candidate, its variant, the template set, the per-variant summaries and the vote report.
void put_selected_fields(const RunContext& run, const LocateOutcome& outcome, const Selection& s,
                         Json& payload);

namespace orchestrator {

// {"x": left, "y": top, "w": right - left, "h": bottom - top}, saturating.
Json safe_rect_payload(const SafeRect& r);

}  // namespace orchestrator
}  // namespace runtime
