#include "runtime/selection.h"

#include <algorithm>
#include <cmath>

#include "runtime/numeric.h"
#include "trace/trace.h"

namespace runtime {

namespace {

constexpr float kSameConfidence = 1.1920929e-7F;
constexpr std::int32_t kGrow = 64;

struct Pair {
  LocateResult c;
  std::optional<CandidateMeta> meta;
};

Json point_json(const Point& p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json bounds_json(const SafeRect& r) {
  return Json{{"min_x", r.left}, {"min_y", r.top}, {"max_x", r.right}, {"max_y", r.bottom}};
}

Json candidate_json(const LocateResult& c, const std::optional<Point>& anchor,
                    const std::optional<SafeRect>& safe) {
  Json j = Json::object();
  j["x"] = c.x;
  j["y"] = c.y;
  j["confidence"] = float_json(c.confidence);
  j["rect"] = match_rect_json(c.rect);
  if (anchor) j["distance_sq"] = distance_sq(c.x, c.y, anchor->x, anchor->y);
  if (safe) j["safe"] = decision::rect_inside(c.rect, *safe);
  return j;
}

// The first valid pair with the same click point and (nearly) the same confidence.
std::optional<std::size_t> match_in_valid(const std::vector<Pair>& valid, const LocateResult& c) {
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i].c.x == c.x && valid[i].c.y == c.y &&
        std::fabs(valid[i].c.confidence - c.confidence) < kSameConfidence) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

Selection select_candidate(RunContext& run, const LocateOutcome& outcome, const SelectionInput& in,
                           VoteState& vote) {
  const RuntimeTaskSpec& spec = run.spec();
  Selection s;

  // 1. The ranked list: the candidates that have a top-k rank, in rank order.
  std::vector<Pair> ranked;
  if (outcome.topk_total != 0 && !outcome.candidates.empty()) {
    std::vector<std::pair<std::size_t, Pair>> keyed;
    const std::size_t n = std::min(outcome.candidates.size(), outcome.candidate_meta.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (auto r = outcome.rank_of(outcome.candidates[i].rect,
                                   outcome.candidate_meta[i].variant_index)) {
        keyed.push_back({*r, Pair{outcome.candidates[i], outcome.candidate_meta[i]}});
      }
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& k : keyed) ranked.push_back(std::move(k.second));
  }
  s.ranked_len = ranked.size();

  // 2. Anchor and safe rectangle; 3. the source list.
  if (in.tracking) {
    s.anchor = in.tracking->anchor;
    s.safe = in.tracking->safe;
    s.topk_source = !ranked.empty();
  } else {
    if (spec.capture_rect && spec.capture_rect->w > 0 && spec.capture_rect->h > 0) {
      const Rect& c = *spec.capture_rect;
      s.grown_capture =
          SafeRect{sat_sub(c.x, kGrow), sat_sub(c.y, kGrow), sat_add(sat_add(c.x, c.w), kGrow),
                   sat_add(sat_add(c.y, c.h), kGrow)};
    }
    if (!ranked.empty() && spec.capture_rect) {
      const Rect& c = *spec.capture_rect;
      s.anchor = Point{sat_add(c.x, c.w / 2), sat_add(c.y, c.h / 2)};
      s.safe = s.grown_capture;
      s.topk_source = true;
    }
  }
  std::vector<Pair> source;
  if (s.topk_source) {
    source = ranked;
    s.candidates_source = "diagnostics.topk";
  } else {
    if (!outcome.candidates.empty()) {
      std::optional<CandidateMeta> meta;
      if (!outcome.candidate_meta.empty()) meta = outcome.candidate_meta.front();
      source.push_back(Pair{outcome.candidates.front(), meta});
    }
    s.candidates_source = "best_only";
  }

  // 4. The valid list.
  std::vector<Pair> valid;
  for (const Pair& p : source) {
    if (std::isfinite(p.c.confidence) && !(p.c.confidence < in.threshold)) valid.push_back(p);
  }
  s.valid_count = valid.size();

  // 5. Counts and labels.
  std::size_t inside = 0;
  if (s.safe) {
    for (const Pair& p : valid) inside += decision::rect_inside(p.c.rect, *s.safe) ? 1 : 0;
  }
  if (in.tracking) {
    s.selection_rule = s.topk_source ? "distance_to_anchor_safe_rect" : "confidence_desc";
    s.selection_strategy = "nearest_to_anchor";
    s.safe_rect_fallback = !valid.empty() && inside == 0;
    s.chosen_reason = s.safe_rect_fallback ? "fallback_best" : "min_distance";
    s.safe_count = inside;
    s.in_safe_count = inside;
    s.unsafe_count = valid.size() - inside;
  } else if (s.anchor && s.safe) {
    s.selection_rule = "distance_to_anchor_safe_rect";
    s.selection_strategy = "nearest_to_anchor";
    s.safe_rect_fallback = !valid.empty() && inside == 0;
    s.chosen_reason = s.safe_rect_fallback ? "fallback_best" : "min_distance";
    s.safe_count = inside;
    s.unsafe_count = valid.size() - inside;
    s.in_safe_count = inside;
  } else if (s.anchor) {
    s.selection_rule = "distance_to_anchor";
    s.selection_strategy = "nearest_to_anchor";
    s.chosen_reason = "min_distance";
    s.safe_count = valid.size();
  } else {
    s.selection_rule = "confidence_desc";
    s.selection_strategy = "best_only_no_anchor";
    s.chosen_reason = "fallback_best";
    s.safe_count = valid.size();
  }

  // 6. The ranking input.
  decision::MultiDecisionInput input;
  for (const Pair& p : valid) input.candidates.push_back(p.c);
  input.anchor = s.anchor;
  input.safe_rect = s.safe;
  input.attempt = in.attempt;
  input.max_attempts = in.max_attempts;
  input.min_score = in.threshold;
  const std::vector<LocateResult> ranking = decision::rank_candidates_for_selection(input);
  Json top3 = Json::array();
  for (std::size_t i = 0; i < ranking.size() && i < 3; ++i)
    top3.push_back(candidate_json(ranking[i], s.anchor, s.safe));

  // 7. "decision.multi.invoke".
  const Json anchor_json = s.anchor ? point_json(*s.anchor) : Json(nullptr);
  const Json safe_json = s.safe ? bounds_json(*s.safe) : Json(nullptr);
  {
    Json p = Json::object();
    p["candidates_count"] = outcome.candidates.size();
    p["candidates_topk"] = in.tracking ? ranked.size() : (spec.capture_rect ? ranked.size() : 0);
    p["candidates_considered"] = valid.size();
    p["candidates_valid"] = valid.size();
    p["candidates_safe"] = s.safe_count;
    p["candidates_unsafe"] = s.unsafe_count;
    p["candidates_filtered_color_gate"] = 0;
    p["candidates_filtered_fallback_far"] = 0;
    p["threshold"] = float_json(in.threshold);
    p["selection_rule"] = s.selection_rule;
    p["safe_rect_fallback"] = s.safe_rect_fallback;
    p["anchor_center"] = anchor_json;
    p["safe_rect"] = safe_json;
    p["candidates_source"] = s.candidates_source;
    p["candidates_top3"] = std::move(top3);
    trace::emit_multi_decision_event_with_session_id(spec.session_id, spec.run_id, false, 0,
                                                     spec.step(), std::move(p));
  }

  // 8. Decide.
  s.decision = decision::decide_multi(input);
  const LocateResult* selected = nullptr;
  if (const auto* sel = std::get_if<decision::Selected>(&s.decision)) selected = &sel->candidate;

  Json selected_index = nullptr, selected_rank = nullptr, selected_distance = nullptr,
       selected_safe = nullptr, selected_candidate = nullptr;
  if (selected != nullptr) {
    const std::size_t idx = match_in_valid(valid, *selected).value_or(0);
    selected_index = idx;
    if (s.topk_source) {
      if (idx < valid.size() && valid[idx].meta) {
        if (auto r = outcome.rank_of(selected->rect, valid[idx].meta->variant_index))
          selected_rank = *r;
      }
    } else {
      selected_rank = 0;
    }
    if (s.anchor)
      selected_distance = distance_sq(selected->x, selected->y, s.anchor->x, s.anchor->y);
    if (s.safe) selected_safe = decision::rect_inside(selected->rect, *s.safe);
    selected_candidate = locate_result_json(*selected);
  }

  // 9. "decision.multi.result".
  {
    const std::string name(decision::multi_decision_name(s.decision));
    Json p = Json::object();
    p["result"] = name;
    p["selection_rule"] = s.selection_rule;
    p["safe_rect_fallback"] = s.safe_rect_fallback;
    p["anchor_center"] = anchor_json;
    p["safe_rect"] = safe_json;
    p["candidates_source"] = s.candidates_source;
    p["selected_index"] = selected_index;
    p["selected_rank"] = selected_rank;
    p["selected_distance_sq"] = selected_distance;
    p["selected_safe"] = selected_safe;
    p["selected_candidate"] = selected_candidate;
    trace::emit_multi_decision_event_with_session_id(spec.session_id, spec.run_id, true, 0,
                                                     spec.step(), std::move(p));
    run.traces().push("decision.multi.result", "multi_decide", Json{{"result", name}});
  }

  // 10. The vote.
  std::optional<Pair> vote_pick;
  if (spec.vote_enabled) {
    std::vector<Pair> voters;
    for (const Pair& p : valid) {
      if (!s.safe || decision::rect_inside(p.c.rect, *s.safe)) voters.push_back(p);
    }
    std::vector<LocateResult> points;
    for (const Pair& p : voters) points.push_back(p.c);
    const std::vector<std::uint32_t> ids = vote.record_attempt(points);
    s.vote_window_attempts = vote.attempts();
    if (auto winner = vote.winner(spec.vote_min_votes)) {
      if (auto rep = vote.representative(points, ids, *winner)) {
        vote_pick = voters[*rep];
        s.vote_selected_cluster = orchestrator::vote_cluster_payload(*winner);
      }
    }
    if (!vote.clusters().empty()) {
      Json clusters = Json::array();
      const auto ranked_clusters = vote.ranked_clusters();
      for (std::size_t i = 0; i < ranked_clusters.size() && i < 3; ++i) {
        clusters.push_back(orchestrator::vote_cluster_payload(*ranked_clusters[i]));
      }
      s.vote_clusters = std::move(clusters);
    }
  }

  // 11. The chosen candidate.
  if (selected != nullptr) {
    s.chosen = *selected;
    if (auto idx = match_in_valid(valid, *selected)) s.chosen_meta = valid[*idx].meta;
    if (vote_pick) {
      s.chosen = vote_pick->c;
      s.chosen_meta = vote_pick->meta;
      s.selected_by_vote = true;
    } else {
      s.vote_selected_cluster.reset();  // reported only when the vote's pick was taken
    }
    std::uint32_t rank = 0;
    if (s.chosen_meta) {
      if (auto r = outcome.rank_of(s.chosen->rect, s.chosen_meta->variant_index))
        rank = static_cast<std::uint32_t>(*r);
    }
    s.summary = ChosenCandidate{rank, s.chosen->x, s.chosen->y, s.chosen->confidence};
  } else {
    s.vote_selected_cluster.reset();
  }
  return s;
}

Json chosen_candidate_json(const Selection& s) {
  Json j = Json::object();
  if (!s.chosen) return j;
  j["rank"] = s.summary.rank;
  j["x"] = s.chosen->x;
  j["y"] = s.chosen->y;
  j["confidence"] = float_json(s.chosen->confidence);
  j["scale"] = float_json(s.chosen->scale_factor);
  if (s.anchor) j["distance_sq"] = distance_sq(s.chosen->x, s.chosen->y, s.anchor->x, s.anchor->y);
  if (s.safe) j["safe"] = decision::rect_inside(s.chosen->rect, *s.safe);
  return j;
}

void put_selected_fields(const RunContext& run, const LocateOutcome& outcome, const Selection& s,
                         Json& payload) {
  const RuntimeTaskSpec& spec = run.spec();
  payload["variants_considered"] = outcome.variant_summaries.size();
  payload["chosen_candidate"] = chosen_candidate_json(s);
  if (s.chosen_meta) {
    payload["chosen_variant_ref"] = s.chosen_meta->variant_ref;
    payload["chosen_variant_index"] = s.chosen_meta->variant_index;
  }
  if (spec.template_set_id) payload["template_set_id"] = *spec.template_set_id;
  if (!outcome.variant_summaries.empty()) {
    Json list = Json::array();
    for (const auto& v : outcome.variant_summaries) list.push_back(variant_summary_json(v));
    payload["candidates_per_variant"] = std::move(list);
  }
  if (spec.vote_enabled) {
    payload["vote_enabled"] = true;
    payload["vote_radius_px"] = spec.vote_radius_px;
    payload["vote_min_votes"] = spec.vote_min_votes;
    payload["vote_window_attempts"] = s.vote_window_attempts;
    if (s.vote_selected_cluster) payload["vote_selected_cluster"] = *s.vote_selected_cluster;
    if (s.vote_clusters) payload["vote_clusters"] = *s.vote_clusters;
  }
}

namespace orchestrator {

Json safe_rect_payload(const SafeRect& r) {
  return Json{{"x", r.left},
              {"y", r.top},
              {"w", sat_sub(r.right, r.left)},
              {"h", sat_sub(r.bottom, r.top)}};
}

}  // namespace orchestrator
}  // namespace runtime
