// The vote accumulator: groups the candidate points of successive attempts into spatial
// clusters so that a target found at about the same place several times wins over a match
// that turns up once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "perception/locate.h"

namespace runtime {

using perception::locate::LocateResult;

struct VoteCluster {
  std::int64_t sum_x = 0;
  std::int64_t sum_y = 0;
  std::uint32_t id = 0;
  std::uint32_t votes = 0;
  float confidence_sum = 0.0F;
  // The attempt (of the state's count) in which the cluster last got a vote.
  std::uint32_t last_vote_attempt = 0;

  // The members' mean point, truncating toward zero; (0, 0) without votes.
  std::int32_t center_x() const;
  std::int32_t center_y() const;
  // The members' mean confidence; 0 without votes.
  float avg_confidence() const;
};

// The clusters are bounded, so a target that keeps moving cannot make every attempt slower
// than the last: a cluster that has had no vote for kIdleAttempts attempts is let go, and
// at most kMaxClusters are kept (a new one pushes out the one whose last vote is oldest).
class VoteState {
 public:
  static constexpr std::uint32_t kIdleAttempts = 32;
  static constexpr std::size_t kMaxClusters = 64;

  // A radius of 0 counts as 1; its square saturates at the signed 64-bit maximum.
  explicit VoteState(std::uint32_t radius_px);
  void reset(std::uint32_t radius_px);

  // Adds one attempt: first lets go of the clusters idle for too long, then every candidate
  // joins the nearest cluster within the radius (the oldest on a tie) or opens a new one.
  // Answers the cluster id of each candidate.
  std::vector<std::uint32_t> record_attempt(std::span<const LocateResult> candidates);

  // Most votes first, then the higher average confidence, then the lower id.
  std::vector<const VoteCluster*> ranked_clusters() const;

  // The leader (most votes, then the lowest average confidence, then the highest id) when
  // it has at least `min_votes` votes.
  std::optional<VoteCluster> winner(std::uint32_t min_votes) const;

  // The index of this attempt's candidate that stands for `winner`: among the candidates
  // that joined it, the nearest to its centre, then the higher confidence, then the first.
  std::optional<std::size_t> representative(std::span<const LocateResult> candidates,
                                            std::span<const std::uint32_t> ids,
                                            const VoteCluster& winner) const;

  const std::vector<VoteCluster>& clusters() const { return clusters_; }
  std::int64_t radius_sq() const { return radius_sq_; }
  std::uint32_t next_cluster_id() const { return next_cluster_id_; }
  std::uint32_t attempts() const { return attempts_; }

 private:
  void drop_idle_clusters();
  void make_room_for_new_cluster();

  std::vector<VoteCluster> clusters_;
  std::int64_t radius_sq_ = 1;
  std::uint32_t next_cluster_id_ = 1;
  std::uint32_t attempts_ = 0;
};

// Squared distance from (x, y) to (cx, cy): 32-bit differences, 64-bit squares and sum; a sum
// beyond the 64-bit range saturates.
std::int64_t distance_sq(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy);

namespace orchestrator {

// {"avg_confidence", "center": {"x", "y"}, "cluster_id", "votes"}.
nlohmann::json vote_cluster_payload(const VoteCluster& cluster);

}  // namespace orchestrator
}  // namespace runtime
