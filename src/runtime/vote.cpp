#include "runtime/vote.h"

#include <algorithm>
#include <limits>

#include "runtime/numeric.h"

namespace runtime {

namespace {

std::int64_t sat_add64(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

// Orders two averages; NaN compares equal to everything.
int compare_avg(float a, float b) {
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

}  // namespace

std::int32_t VoteCluster::center_x() const {
  return votes == 0 ? 0 : static_cast<std::int32_t>(sum_x / static_cast<std::int64_t>(votes));
}
std::int32_t VoteCluster::center_y() const {
  return votes == 0 ? 0 : static_cast<std::int32_t>(sum_y / static_cast<std::int64_t>(votes));
}
float VoteCluster::avg_confidence() const {
  return votes == 0 ? 0.0F : confidence_sum / static_cast<float>(votes);
}

std::int64_t distance_sq(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy) {
  // 32-bit differences that wrap, as the rest of the ranking computes them.
  const auto dx =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(cx));
  const auto dy =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(cy));
  // Each square is at most 2^62; only their sum can leave the 64-bit range (both differences
  // at the 32-bit minimum), and it then stays at the largest distance.
  std::int64_t sum = 0;
  if (__builtin_add_overflow(static_cast<std::int64_t>(dx) * dx, static_cast<std::int64_t>(dy) * dy,
                             &sum)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

VoteState::VoteState(std::uint32_t radius_px) { reset(radius_px); }

void VoteState::reset(std::uint32_t radius_px) {
  const std::int64_t r = std::max<std::uint32_t>(1, radius_px);
  std::int64_t sq = 0;
  if (__builtin_mul_overflow(r, r, &sq)) sq = std::numeric_limits<std::int64_t>::max();
  radius_sq_ = sq;
  clusters_.clear();
  next_cluster_id_ = 1;
  attempts_ = 0;
}

void VoteState::drop_idle_clusters() {
  std::erase_if(clusters_, [this](const VoteCluster& c) {
    return attempts_ - c.last_vote_attempt > kIdleAttempts;
  });
}

void VoteState::make_room_for_new_cluster() {
  if (clusters_.size() < kMaxClusters) return;
  // The cluster whose last vote is oldest, then the one with fewer votes, then the older.
  auto doomed = std::min_element(clusters_.begin(), clusters_.end(),
                                 [](const VoteCluster& a, const VoteCluster& b) {
                                   if (a.last_vote_attempt != b.last_vote_attempt)
                                     return a.last_vote_attempt < b.last_vote_attempt;
                                   if (a.votes != b.votes) return a.votes < b.votes;
                                   return a.id < b.id;
                                 });
  clusters_.erase(doomed);
}

std::vector<std::uint32_t> VoteState::record_attempt(std::span<const LocateResult> candidates) {
  attempts_ = sat_inc(attempts_);
  drop_idle_clusters();
  std::vector<std::uint32_t> ids;
  ids.reserve(candidates.size());
  for (const LocateResult& c : candidates) {
    VoteCluster* best = nullptr;
    std::int64_t best_d = 0;
    for (VoteCluster& cl : clusters_) {
      const std::int64_t d = distance_sq(c.x, c.y, cl.center_x(), cl.center_y());
      if (d <= radius_sq_ && (best == nullptr || d < best_d)) {
        best = &cl;
        best_d = d;
      }
    }
    if (best != nullptr) {
      best->sum_x = sat_add64(best->sum_x, c.x);
      best->sum_y = sat_add64(best->sum_y, c.y);
      best->votes = sat_inc(best->votes);
      best->confidence_sum += c.confidence;
      best->last_vote_attempt = attempts_;
      ids.push_back(best->id);
    } else {
      make_room_for_new_cluster();
      clusters_.push_back(VoteCluster{c.x, c.y, next_cluster_id_, 1, c.confidence, attempts_});
      ids.push_back(next_cluster_id_);
      next_cluster_id_ = sat_inc(next_cluster_id_);
    }
  }
  return ids;
}

std::vector<const VoteCluster*> VoteState::ranked_clusters() const {
  std::vector<const VoteCluster*> out;
  out.reserve(clusters_.size());
  for (const VoteCluster& c : clusters_) out.push_back(&c);
  std::stable_sort(out.begin(), out.end(), [](const VoteCluster* a, const VoteCluster* b) {
    if (a->votes != b->votes) return a->votes > b->votes;
    const int c = compare_avg(a->avg_confidence(), b->avg_confidence());
    if (c != 0) return c > 0;
    return a->id < b->id;
  });
  return out;
}

std::optional<VoteCluster> VoteState::winner(std::uint32_t min_votes) const {
  const VoteCluster* leader = nullptr;
  for (const VoteCluster& c : clusters_) {
    if (leader == nullptr) {
      leader = &c;
      continue;
    }
    bool replace = false;
    if (c.votes != leader->votes) {
      replace = c.votes > leader->votes;
    } else {
      const int cmp = compare_avg(c.avg_confidence(), leader->avg_confidence());
      replace = cmp != 0 ? cmp < 0 : c.id > leader->id;
    }
    if (replace) leader = &c;
  }
  if (leader == nullptr || leader->votes < min_votes) return std::nullopt;
  return *leader;
}

std::optional<std::size_t> VoteState::representative(std::span<const LocateResult> candidates,
                                                     std::span<const std::uint32_t> ids,
                                                     const VoteCluster& winner) const {
  std::optional<std::size_t> best;
  std::int64_t best_d = 0;
  const std::int32_t cx = winner.center_x();
  const std::int32_t cy = winner.center_y();
  for (std::size_t i = 0; i < candidates.size() && i < ids.size(); ++i) {
    if (ids[i] != winner.id) continue;
    const std::int64_t d = distance_sq(candidates[i].x, candidates[i].y, cx, cy);
    if (!best || d < best_d ||
        (d == best_d && candidates[i].confidence > candidates[*best].confidence)) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

namespace orchestrator {

nlohmann::json vote_cluster_payload(const VoteCluster& cluster) {
  nlohmann::json j = nlohmann::json::object();
  j["cluster_id"] = cluster.id;
  j["votes"] = cluster.votes;
  j["avg_confidence"] = float_json(cluster.avg_confidence());
  j["center"] = {{"x", cluster.center_x()}, {"y", cluster.center_y()}};
  return j;
}

}  // namespace orchestrator
}  // namespace runtime
