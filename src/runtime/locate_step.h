// The locate step: runs "locate_target" once per template variant on one capture, converts
// the found positions from image pixels to screen points, and gathers every candidate into
// one LocateOutcome.
//
// Template files are looked up only in the application's template folder: a reference is a
// bare file name or "templates/<name>", never a path elsewhere on the disk, and the tool is
// handed the reference, which it resolves the same way.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/run_context.h"
#include "runtime/steps.h"
#include "runtime/types.h"

namespace runtime {

struct CandidateMeta {
  std::string variant_ref;
  std::size_t variant_index = 0;
  bool color_gate_fallback = false;
  std::optional<bool> color_gate_passed;
};

struct VariantLocateSummary {
  std::string variant_ref;
  std::vector<LocateResult> candidates;
  std::size_t variant_index = 0;
  std::size_t topk_len = 0;
};

struct TopkKey {
  perception::MatchRect rect;
  std::size_t variant_index = 0;
  friend bool operator==(const TopkKey&, const TopkKey&) = default;
};

struct TopkKeyHash {
  std::size_t operator()(const TopkKey& k) const noexcept;
};

struct LocateOutcome {
  std::vector<LocateResult> candidates;
  std::vector<CandidateMeta> candidate_meta;  // parallel to candidates
  std::vector<VariantLocateSummary> variant_summaries;
  std::unordered_map<TopkKey, std::size_t, TopkKeyHash> topk_rank;
  std::size_t topk_total = 0;

  std::optional<std::size_t> rank_of(const perception::MatchRect& rect,
                                     std::size_t variant_index) const;
};

// {"x", "y", "confidence", "rect", "best_score", "scale_factor"}.
Json locate_result_json(const LocateResult& r);
// {"x", "y", "w", "h"}.
Json match_rect_json(const perception::MatchRect& r);
// {"variant_index", "variant_ref", "candidates_count", "topk_len", "candidates"}.
Json variant_summary_json(const VariantLocateSummary& s);

namespace orchestrator {

// Locates every variant of the task in `image_ref`, which shows `capture_rect` (screen
// points). Errors: StoppedByUser, LocateFailed with a code, or the reference check's error.
StepResult<LocateOutcome> execute_locate_target(RunContext& run, const AttemptContext& ctx,
                                                const std::string& image_ref,
                                                const Rect& capture_rect, float threshold);

// Starts matching every template of the task in a capture's pixels at once (see
// perception/match_ahead.h), so that the locate step that follows finds the answers ready or
// under way. Templates it cannot resolve are left to the locate step, which reports them.
void match_templates_ahead(const RunContext& run,
                           const std::shared_ptr<const platform::Image>& pixels);

// Whether a locate failure only means the target was not seen this time (no match, a score
// below the threshold, or colours that differ), as opposed to a failure that ends the run.
bool is_miss_code(const RuntimeError& e);

}  // namespace orchestrator
}  // namespace runtime
