// Clustering candidate points across attempts.
#include <gtest/gtest.h>

#include "runtime/vote.h"

namespace runtime {
namespace {

LocateResult pt(std::int32_t x, std::int32_t y, float conf = 0.9F) {
  LocateResult r;
  r.x = x;
  r.y = y;
  r.confidence = conf;
  return r;
}

TEST(Vote, JoinsWithinRadiusAndMeasuresFromTheMovingCentre) {
  VoteState v(10);
  EXPECT_EQ(v.radius_sq(), 100);
  EXPECT_EQ(v.record_attempt(std::vector{pt(100, 100)}), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(v.record_attempt(std::vector{pt(106, 108)}),
            (std::vector<std::uint32_t>{1}));  // d = 100
  ASSERT_EQ(v.clusters().size(), 1U);
  EXPECT_EQ(v.clusters()[0].center_x(), 103);
  EXPECT_EQ(v.clusters()[0].center_y(), 104);
  EXPECT_EQ(v.clusters()[0].votes, 2U);
  EXPECT_EQ(v.record_attempt(std::vector{pt(114, 100)}),
            (std::vector<std::uint32_t>{2}));  // d = 137
  EXPECT_EQ(v.attempts(), 3U);
}

TEST(Vote, RadiusZeroActsAsOneAndTiesGoToTheOldestCluster) {
  VoteState v(0);
  EXPECT_EQ(v.record_attempt(std::vector{pt(0, 0), pt(1, 0), pt(1, 1)}),
            (std::vector<std::uint32_t>{1, 1, 2}));

  VoteState w(5);
  w.record_attempt(std::vector{pt(0, 0), pt(10, 0)});
  EXPECT_EQ(w.record_attempt(std::vector{pt(5, 0)}), (std::vector<std::uint32_t>{1}));
}

TEST(Vote, CentreTruncatesTowardZeroAndEmptyAttemptsStillCount) {
  VoteState v(10);
  v.record_attempt(std::vector{pt(-3, 0), pt(0, 0)});
  EXPECT_EQ(v.clusters()[0].center_x(), -1);
  v.record_attempt({});
  EXPECT_EQ(v.attempts(), 2U);
  EXPECT_EQ(v.clusters().size(), 1U);
}

TEST(Vote, WinnerPrefersLowerAverageWhileRankingPrefersHigher) {
  VoteState v(1);
  v.record_attempt(std::vector{pt(0, 0, 0.9F), pt(100, 0, 0.7F)});
  v.record_attempt(std::vector{pt(0, 0, 0.9F), pt(100, 0, 0.7F)});
  v.record_attempt(std::vector{pt(0, 0, 0.9F), pt(100, 0, 0.7F)});
  auto w = v.winner(3);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->id, 2U);
  EXPECT_EQ(v.ranked_clusters()[0]->id, 1U);
  EXPECT_FALSE(v.winner(4));

  // Equal averages: the higher id wins, listed second.
  VoteState e(1);
  e.record_attempt(std::vector{pt(0, 0, 0.5F), pt(100, 0, 0.5F)});
  EXPECT_EQ(e.winner(1)->id, 2U);
  EXPECT_EQ(e.ranked_clusters()[0]->id, 1U);
}

TEST(Vote, RepresentativeIsNearestThenMostConfidentAndOnlyFromThisAttempt) {
  VoteState v(10);
  v.record_attempt(std::vector{pt(0, 0)});
  const std::vector<LocateResult> cands{pt(2, 0, 0.8F), pt(-2, 0, 0.9F), pt(50, 50)};
  const auto ids = v.record_attempt(cands);
  const auto w = v.winner(2);
  ASSERT_TRUE(w);
  // Centre (0, 0): both at distance 4; the 0.9 candidate represents it.
  EXPECT_EQ(v.representative(cands, ids, *w), std::optional<std::size_t>(1));

  // A winner without a candidate of this attempt has no representative.
  const std::vector<LocateResult> elsewhere{pt(500, 500)};
  const auto ids2 = v.record_attempt(elsewhere);
  EXPECT_FALSE(v.representative(elsewhere, ids2, *v.winner(2)));
}

TEST(Vote, ClusterPayloadAndReset) {
  VoteCluster c{205, -1, 4, 2, 1.5F};
  EXPECT_EQ(orchestrator::vote_cluster_payload(c),
            (nlohmann::json{{"cluster_id", 4},
                            {"votes", 2},
                            {"avg_confidence", 0.75},
                            {"center", {{"x", 102}, {"y", 0}}}}));
  VoteState v(3);
  v.record_attempt(std::vector{pt(0, 0), pt(100, 100)});
  v.reset(4);
  EXPECT_TRUE(v.clusters().empty());
  EXPECT_EQ(v.next_cluster_id(), 1U);
  EXPECT_EQ(v.attempts(), 0U);
  EXPECT_EQ(v.radius_sq(), 16);
  VoteState huge(std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(huge.radius_sq(), std::numeric_limits<std::int64_t>::max());
}

// A target that moves farther than the radius every attempt opens one cluster per attempt:
// the clusters stay bounded, and a cluster that keeps getting votes outlives idle ones.
TEST(Vote, ClustersOfAMovingTargetStayBounded) {
  VoteState v(8);
  for (std::int32_t i = 0; i < 10'000; ++i) {
    // A steady target at (5, 5) beside one that moves 100 px per attempt.
    v.record_attempt(std::vector{pt(5, 5), pt(1000 + 100 * i, 300)});
    ASSERT_LE(v.clusters().size(), VoteState::kIdleAttempts + 2);
  }
  EXPECT_EQ(v.clusters().front().id, 1U);  // the steady target's cluster
  EXPECT_EQ(v.clusters().front().votes, 10'000U);
  ASSERT_TRUE(v.winner(2));
  EXPECT_EQ(v.winner(2)->id, 1U);
  EXPECT_EQ(v.next_cluster_id(), 10'002U);  // ids are never reused

  // A cluster last voted for kIdleAttempts attempts ago still takes a vote; one attempt
  // later it is gone.
  VoteState w(8);
  w.record_attempt(std::vector{pt(0, 0)});
  for (std::uint32_t i = 1; i < VoteState::kIdleAttempts; ++i) w.record_attempt({});
  EXPECT_EQ(w.record_attempt(std::vector{pt(1, 1)}), (std::vector<std::uint32_t>{1}));
  for (std::uint32_t i = 0; i < VoteState::kIdleAttempts; ++i) w.record_attempt({});
  EXPECT_EQ(w.record_attempt(std::vector{pt(1, 1)}), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(w.clusters().size(), 1U);

  // Many new places in one attempt: the count cap lets go of the longest idle clusters
  // first (cluster 1 before cluster 2, whatever their votes), then the oldest.
  VoteState x(1);
  x.record_attempt(std::vector{pt(0, 0)});
  x.record_attempt(std::vector{pt(0, 0)});  // cluster 1: two votes, last in attempt 2
  std::vector<LocateResult> crowd;
  for (std::int32_t i = 1; i <= 100; ++i) crowd.push_back(pt(10 * i, 0));
  x.record_attempt(std::vector{pt(5000, 0)});  // cluster 2: one vote in attempt 3
  x.record_attempt(crowd);
  EXPECT_EQ(x.clusters().size(), VoteState::kMaxClusters);
  EXPECT_EQ(x.clusters().back().id, 102U);
  EXPECT_EQ(x.clusters().front().id, 102U - VoteState::kMaxClusters + 1);
}

TEST(Vote, DistanceSquaredSaturatesBeyondThe64BitRange) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(distance_sq(3, 4, 0, 0), 25);
  EXPECT_EQ(distance_sq(0, 0, kMin, 0), std::int64_t{1} << 62);
  EXPECT_EQ(distance_sq(0, 0, kMin, kMin), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace runtime
