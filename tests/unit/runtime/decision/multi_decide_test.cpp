// Ranking and choosing among located candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/decision/multi_decide.h"

namespace decision {
namespace {

LocateResult cand(std::int32_t x, std::int32_t y, float conf,
                  perception::MatchRect rect = {0, 0, 1, 1}) {
  LocateResult r;
  r.x = x;
  r.y = y;
  r.confidence = conf;
  r.best_score = conf;
  r.rect = rect;
  return r;
}

std::vector<float> confidences(const std::vector<LocateResult>& v) {
  std::vector<float> out;
  for (const auto& c : v) out.push_back(c.confidence);
  return out;
}

TEST(MultiDecide, EmptyRankingRetriesWhileAttemptsRemainThenAborts) {
  struct Case {
    std::uint32_t attempt, max;
    std::string_view expect;
  } cases[] = {{0, 3, "RetryLocate"}, {2, 3, "RetryLocate"}, {3, 3, "Abort"}, {0, 0, "Abort"}};
  for (const auto& c : cases) {
    MultiDecisionInput in;
    in.attempt = c.attempt;
    in.max_attempts = c.max;
    const MultiDecision d = decide_multi(in);
    EXPECT_EQ(multi_decision_name(d), c.expect) << c.attempt << "/" << c.max;
    if (const auto* a = std::get_if<MultiAbort>(&d)) {
      EXPECT_EQ(a->reason, "no_valid_target");
    }
  }
}

TEST(MultiDecide, FiltersByMinScoreAndDropsNonFiniteConfidence) {
  MultiDecisionInput in;
  in.min_score = 0.75F;
  in.candidates = {cand(1, 1, 0.80F), cand(2, 2, 0.74F), cand(3, 3, 0.75F),
                   cand(4, 4, std::numeric_limits<float>::infinity()), cand(5, 5, std::nanf(""))};
  EXPECT_EQ(confidences(rank_candidates_for_selection(in)), (std::vector<float>{0.80F, 0.75F}));
  // A NaN minimum lets nothing through.
  in.min_score = std::nanf("");
  EXPECT_TRUE(rank_candidates_for_selection(in).empty());
  // A valid candidate is selected even when the attempts are used up.
  in.min_score = 0.5F;
  in.attempt = 5;
  in.max_attempts = 3;
  ASSERT_TRUE(std::holds_alternative<Selected>(decide_multi(in)));
  EXPECT_EQ(std::get<Selected>(decide_multi(in)).candidate.x, 1);
}

TEST(MultiDecide, SafeRectKeepsInsideCandidatesEdgesIncludedOrAllWhenNoneInside) {
  MultiDecisionInput in;
  in.safe_rect = SafeRect{0, 0, 100, 100};
  in.candidates = {cand(1, 1, 0.99F, {91, 10, 10, 10}), cand(2, 2, 0.80F, {90, 10, 10, 10})};
  auto ranked = rank_candidates_for_selection(in);
  ASSERT_EQ(ranked.size(), 1U);
  EXPECT_EQ(ranked[0].x, 2);  // 90 + 10 = 100 lies on the edge

  in.candidates = {cand(1, 1, 0.70F, {200, 0, 5, 5}), cand(2, 2, 0.90F, {300, 0, 5, 5})};
  EXPECT_EQ(confidences(rank_candidates_for_selection(in)), (std::vector<float>{0.90F, 0.70F}));

  // Sums saturate instead of wrapping into the rectangle.
  in.safe_rect = SafeRect{0, 0, std::numeric_limits<std::int32_t>::max(), 100};
  in.candidates = {cand(1, 1, 0.9F, {std::numeric_limits<std::int32_t>::max() - 1, 0, 10, 10})};
  EXPECT_TRUE(rect_inside(in.candidates[0].rect, *in.safe_rect));
}

TEST(MultiDecide, AnchorOrdersByDistanceThenConfidenceThenInputOrder) {
  MultiDecisionInput in;
  in.anchor = Point{0, 0};
  in.candidates = {cand(10, 0, 0.99F), cand(3, 4, 0.60F), cand(0, 5, 0.70F), cand(-5, 0, 0.70F)};
  const auto ranked = rank_candidates_for_selection(in);
  ASSERT_EQ(ranked.size(), 4U);
  // Distances 100, 25, 25, 25: the closer low-confidence ones come before the far best one.
  EXPECT_EQ(ranked[0].x, 0);
  EXPECT_EQ(ranked[1].x, -5);
  EXPECT_EQ(ranked[2].x, 3);
  EXPECT_EQ(ranked[3].x, 10);

  // Without an anchor: confidence, equal confidences keep their order.
  in.anchor.reset();
  const auto by_conf = rank_candidates_for_selection(in);
  EXPECT_EQ(by_conf[0].x, 10);
  EXPECT_EQ(by_conf[1].x, 0);
  EXPECT_EQ(by_conf[2].x, -5);
  EXPECT_EQ(by_conf[3].x, 3);
}

TEST(MultiDecide, DistanceDifferencesWrapIn32Bits) {
  MultiDecisionInput in;
  in.anchor = Point{std::numeric_limits<std::int32_t>::max(), 0};
  // min - max wraps to 1: the far point counts as next to the anchor.
  in.candidates = {cand(0, 0, 0.9F), cand(std::numeric_limits<std::int32_t>::min(), 0, 0.5F)};
  EXPECT_EQ(rank_candidates_for_selection(in)[0].x, std::numeric_limits<std::int32_t>::min());
}

TEST(MultiDecide, DistanceBeyondThe64BitRangeSaturatesAndRanksLast) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  MultiDecisionInput in;
  in.anchor = Point{kMin, kMin};
  // Both differences wrap to the 32-bit minimum: 2^62 + 2^62 does not fit, it stays the largest.
  in.candidates = {cand(0, 0, 0.9F), cand(5, 5, 0.5F)};
  EXPECT_EQ(rank_candidates_for_selection(in)[0].x, 5);
}

}  // namespace
}  // namespace decision
