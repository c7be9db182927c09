// Candidate selection of the attempt loop: the ranked list, the anchor and the safe
// rectangle taken from the capture rectangle, the labels and the vote's replacement.
#include "runtime/selection.h"

#include "runtime_fixture.h"

namespace runtime_test {
namespace {

LocateResult cand(std::int32_t x, std::int32_t y, float conf, perception::MatchRect rect) {
  LocateResult r;
  r.x = x;
  r.y = y;
  r.confidence = conf;
  r.best_score = conf;
  r.rect = rect;
  return r;
}

// An outcome of one variant whose candidates all have top-k ranks in list order (or none).
LocateOutcome outcome(std::vector<LocateResult> cands, bool ranked = true) {
  LocateOutcome o;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    o.candidates.push_back(cands[i]);
    o.candidate_meta.push_back(CandidateMeta{"btn", 0, false, std::nullopt});
    if (ranked) o.topk_rank[TopkKey{cands[i].rect, 0}] = i;
  }
  o.topk_total = ranked ? cands.size() : 0;
  o.variant_summaries.push_back(VariantLocateSummary{"btn", cands, 0, o.topk_total});
  return o;
}

class Selecting : public RuntimeTest {
 protected:
  Selection select(const RuntimeTaskSpec& s, const LocateOutcome& o, float threshold = 0.8F) {
    task = s;
    ctx = std::make_unique<RunContext>(task, app.get(), StopToken{}, options());
    VoteState vote(task.vote_radius_px);
    return select_candidate(*ctx, o, SelectionInput{threshold, 0, task.max_retry, {}}, vote);
  }
  RuntimeTaskSpec task;
  std::unique_ptr<RunContext> ctx;
};

TEST_F(Selecting, CaptureRectangleGivesTheAnchorAndAGrownSafeRectangle) {
  RuntimeTaskSpec s = spec();
  s.capture_rect = Rect{100, 200, 50, 20};
  // The best score lies outside the grown rectangle; the nearer one inside wins.
  const Selection sel = select(s, outcome({cand(500, 500, 0.99F, {480, 480, 40, 40}),
                                           cand(130, 215, 0.85F, {36, 136, 178, 148}),
                                           cand(120, 205, 0.7F, {110, 195, 20, 20})}));
  EXPECT_EQ(sel.anchor, (Point{125, 210}));
  EXPECT_EQ(sel.safe, (SafeRect{36, 136, 214, 284}));
  EXPECT_EQ(sel.selection_rule, "distance_to_anchor_safe_rect");
  EXPECT_EQ(sel.chosen_reason, "min_distance");
  EXPECT_EQ(sel.candidates_source, "diagnostics.topk");
  EXPECT_EQ(sel.valid_count, 2U);  // 0.7 is below the threshold
  EXPECT_EQ(sel.safe_count, 1U);
  EXPECT_EQ(sel.unsafe_count, 1U);
  ASSERT_TRUE(sel.chosen);
  EXPECT_EQ(sel.chosen->x, 130);
  EXPECT_EQ(sel.summary.rank, 1U);
  const Json c = chosen_candidate_json(sel);
  EXPECT_EQ(c["distance_sq"], 25 + 25);
  EXPECT_EQ(c["safe"], true);
  EXPECT_EQ(ctx->traces().records().back().payload, (Json{{"result", "Selected"}}));
}

TEST_F(Selecting, LabelsOfTheOtherCases) {
  struct Case {
    const char* name;
    std::optional<Rect> capture;
    bool ranked;
    std::vector<LocateResult> cands;
    std::string rule, strategy, reason, source;
    bool fallback;
    bool selected;
  } cases[] = {
      {"no rank: best only",
       Rect{100, 200, 50, 20},
       false,
       {cand(1, 1, 0.9F, {0, 0, 2, 2}), cand(2, 2, 0.99F, {0, 0, 3, 3})},
       "confidence_desc",
       "best_only_no_anchor",
       "fallback_best",
       "best_only",
       false,
       true},
      {"no capture rectangle",
       std::nullopt,
       true,
       {cand(1, 1, 0.9F, {0, 0, 2, 2})},
       "confidence_desc",
       "best_only_no_anchor",
       "fallback_best",
       "best_only",
       false,
       true},
      {"capture of width 0",
       Rect{100, 200, 0, 20},
       true,
       {cand(1, 1, 0.9F, {0, 0, 2, 2})},
       "distance_to_anchor",
       "nearest_to_anchor",
       "min_distance",
       "diagnostics.topk",
       false,
       true},
      {"all outside",
       Rect{100, 200, 50, 20},
       true,
       {cand(900, 900, 0.9F, {890, 890, 20, 20})},
       "distance_to_anchor_safe_rect",
       "nearest_to_anchor",
       "fallback_best",
       "diagnostics.topk",
       true,
       true},
      {"best only below the threshold",
       std::nullopt,
       false,
       {cand(1, 1, 0.5F, {0, 0, 2, 2})},
       "confidence_desc",
       "best_only_no_anchor",
       "fallback_best",
       "best_only",
       false,
       false},
  };
  for (const auto& c : cases) {
    RuntimeTaskSpec s = spec();
    s.capture_rect = c.capture;
    const Selection sel = select(s, outcome(c.cands, c.ranked));
    EXPECT_EQ(sel.selection_rule, c.rule) << c.name;
    EXPECT_EQ(sel.selection_strategy, c.strategy) << c.name;
    EXPECT_EQ(sel.chosen_reason, c.reason) << c.name;
    EXPECT_EQ(sel.candidates_source, c.source) << c.name;
    EXPECT_EQ(sel.safe_rect_fallback, c.fallback) << c.name;
    EXPECT_EQ(sel.selected(), c.selected) << c.name;
    if (!c.selected) {
      EXPECT_EQ(decision::multi_decision_name(sel.decision), "RetryLocate") << c.name;
    }
  }
  // Best only takes the first candidate, not the most confident one.
  const Selection first = select(
      spec(), outcome({cand(1, 1, 0.9F, {0, 0, 2, 2}), cand(2, 2, 0.99F, {0, 0, 3, 3})}, false));
  EXPECT_EQ(first.chosen->x, 1);
}

TEST_F(Selecting, TwoVariantsInterleaveByRank) {
  LocateOutcome o;
  const auto add = [&](std::size_t variant, std::size_t rank, std::int32_t x) {
    const perception::MatchRect r{x, 0, 4, 4};
    o.candidates.push_back(cand(x, 2, 0.9F, r));
    o.candidate_meta.push_back(CandidateMeta{"v", variant, false, std::nullopt});
    o.topk_rank[TopkKey{r, variant}] = rank;
  };
  add(0, 0, 10);
  add(0, 1, 11);
  add(1, 0, 20);
  add(1, 1, 21);
  o.topk_total = 4;
  RuntimeTaskSpec s = spec();
  s.capture_rect = Rect{20, 0, 2, 4};  // anchor (21, 2): nearest is variant 1's second entry
  const Selection sel = select(s, o);
  EXPECT_EQ(sel.ranked_len, 4U);
  ASSERT_TRUE(sel.chosen);
  EXPECT_EQ(sel.chosen->x, 21);
  EXPECT_EQ(sel.chosen_meta->variant_index, 1U);
  EXPECT_EQ(sel.summary.rank, 1U);
}

}  // namespace
}  // namespace runtime_test
