// The tracking loop: keeps looking for the target at a fixed pace and clicks it each time it
// is found in an acceptable place, until a stop, the time limit or a failing step.
#include <optional>
#include <string>

#include "logger/dispatch.h"
#include "runtime/locate_step.h"
#include "runtime/lookalike_check.h"
#include "runtime/numeric.h"
#include "runtime/orchestrator.h"
#include "runtime/selection.h"
#include "runtime/steps.h"
#include "runtime/tracking_geometry.h"
#include "runtime/vote.h"
#include "screen/capture.h"
#include "trace/trace.h"

namespace runtime::orchestrator {

namespace {

Json rect_json(const Rect& r) { return Json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}; }

// A "runtime.step" of the loop: logged, sent to the interface, recorded.
void loop_step(RunContext& run, std::string_view step, Json payload) {
  emit::step(run, 0, payload);
  run.traces().push("runtime.step", step, std::move(payload));
}

Json gate_json(const RuntimeTaskSpec& spec, const ClickGate* gate, bool inside_search,
               bool confidence_ok, std::string_view reason) {
  Json g = Json::object();
  g["cooldown_ok"] = true;
  g["cooldown"] = {{"cooldown_ms", spec.click_cooldown_ms}, {"since_last_click_ms", nullptr}};
  if (gate != nullptr) {
    g["inside_window"] = gate->inside_window;
    g["inside_search_rect"] = gate->inside_search_rect;
    g["confidence_ok"] = gate->confidence_ok;
    g["reason"] = gate->reason;
    g["dedup_ok"] = gate->dedup_ok;
    g["hit_key"] = {
        {"gx", gate->cell.gx}, {"gy", gate->cell.gy}, {"grid_px", spec.hit_dedup_grid_px}};
    g["dedup"] = {{"last_hit_ms", gate->last_hit_ms ? Json(*gate->last_hit_ms) : Json(nullptr)}};
  } else {
    g["inside_window"] = true;
    g["inside_search_rect"] = inside_search;
    g["confidence_ok"] = confidence_ok;
    g["reason"] = std::string(reason);
    g["dedup_ok"] = true;
    g["hit_key"] = nullptr;
    g["dedup"] = {{"last_hit_ms", nullptr}};
  }
  return g;
}

// Ticks left out of the log because each ended like the one written before them.
struct TicksFolded {
  std::uint64_t ticks = 0;
  std::uint64_t clicks = 0;
  std::uint64_t first_tick = 0;
  std::uint64_t last_tick = 0;
};

// What a tick came to, as far as the log is concerned: clicked where, or missed why, in
// which window and search area. Ticks of equal outcomes are folded.
std::string tick_outcome(bool hit, const std::optional<Point>& at, const std::string& reason,
                         const Rect& window, const Rect& search) {
  std::string s = hit ? "click" : "miss:" + reason;
  if (at) s += " " + std::to_string(at->x) + "," + std::to_string(at->y);
  for (const Rect* r : {&window, &search})
    s += " " + std::to_string(r->x) + "," + std::to_string(r->y) + "," + std::to_string(r->w) +
         "," + std::to_string(r->h);
  return s;
}

}  // namespace

RuntimeResult run_tracking_loop(RunContext& run, platform::Instant started) {
  const RuntimeTaskSpec& spec = run.spec();
  const TrackingSettings settings = TrackingSettings::from_spec(spec);
  const std::uint64_t tick_ms = std::max<std::uint64_t>(1, spec.tracking_tick_ms);

  std::optional<Point> last_hit = settings.initial_last_hit;
  // The rectangle clicked last, relative to the window, so that it follows a moved window.
  std::optional<Rect> last_click_in_window;
  std::optional<std::string> last_click_variant;  // the variant found there
  std::uint32_t miss_streak = 0;
  std::uint64_t tick_index = 0;
  std::uint32_t previous_attempt = 0;
  std::optional<std::string> kept_reason;
  std::optional<std::string> last_error;
  HitMap hits(settings.cooldown_ms);
  VoteState vote(spec.vote_radius_px);

  // The log of a long run: a tick's lines are held until the tick's outcome is known, and a
  // tick that ends like the one before it (the same click, or the same miss, in the same
  // window and search area) is counted instead of written; the count is written, as one
  // "TrackTicksFolded" step, before the next tick that differs and before the result.
  std::optional<logger::LineHold> tick_lines;
  std::string last_outcome;
  TicksFolded folded;
  const auto write_folded = [&] {
    if (folded.ticks == 0) return;
    Json p = Json::object();
    p["step"] = "TrackTicksFolded";
    p["phase"] = "TrackTick";
    p["ticks"] = folded.ticks;
    p["clicks"] = folded.clicks;
    p["first_tick_idx"] = folded.first_tick;
    p["last_tick_idx"] = folded.last_tick;
    trace::emit_runtime_event_with_session_id(spec.session_id, spec.run_id, 1, 0, spec.step(), p);
    folded = {};
  };
  // Ends the tick's hold; `outcome` absent: the tick ends the run and is always written.
  const auto close_tick = [&](const std::string* outcome, bool clicked) {
    if (!tick_lines) return;
    tick_lines->end();
    if (outcome != nullptr && *outcome == last_outcome) {
      tick_lines->discard();
      if (folded.ticks == 0) folded.first_tick = tick_index;
      folded.last_tick = tick_index;
      folded.ticks += 1;
      folded.clicks += clicked ? 1 : 0;
    } else {
      write_folded();
      tick_lines->release();
      if (outcome != nullptr) last_outcome = *outcome;
    }
    tick_lines.reset();
  };

  const auto end = [&](RuntimeStatus status, std::string reason, std::uint32_t attempts,
                       std::optional<RuntimeError> error) {
    close_tick(nullptr, false);
    write_folded();
    RuntimeResult r;
    r.status = status;
    r.final_action = decision::Abort{std::move(reason)};
    r.attempts = attempts;
    r.latency_ms = run.millis_since(started);
    const std::optional<std::string> code =
        error ? std::optional(runtime_error_reason(*error)) : last_error;
    r.error = std::move(error);
    r.trace = run.traces().to_vector();
    emit_runtime_result(run, r, started, 0, miss_streak, code, std::nullopt);
    return r;
  };
  const auto stop_end = [&](std::uint32_t attempts) {
    return end(RuntimeStatus::Aborted, "user_stop", attempts, std::nullopt);
  };
  const auto fail_end = [&](const RuntimeError& e, std::uint32_t attempts) {
    return end(RuntimeStatus::Failed, runtime_error_reason(e), attempts, e);
  };

  if (spec.window_guard.wants_focus()) {
    auto focused = execute_focus_window(run, AttemptContext{1, 0, 0, spec.threshold});
    if (!focused) return fail_end(focused.error(), 0);
    run.traces().push(std::move(*focused));
  }
  if (run.stop_requested()) return stop_end(0);

  for (;;) {
    tick_lines.emplace();
    if (spec.tracking_max_duration_ms &&
        run.millis_since(started) >= *spec.tracking_max_duration_ms) {
      return end(RuntimeStatus::Aborted, "max_duration_exceeded", previous_attempt, std::nullopt);
    }

    auto window = resolve_window_rect(run);
    if (!window) return fail_end(window.error(), previous_attempt);
    const Rect search = search_rect(settings, *window, miss_streak, last_hit);

    {
      Json p = Json::object();
      p["step"] = "TrackTick";
      p["phase"] = "TrackTick";
      p["tick_idx"] = tick_index;
      p["miss_streak"] = miss_streak;
      p["window_rect"] = rect_json(*window);
      p["search_rect"] = rect_json(search);
      p["effective_threshold"] = float_json(spec.threshold);
      p["tracking"] = {{"tick_ms", spec.tracking_tick_ms},
                       {"local_radius_px", spec.tracking_local_radius_px},
                       {"fallback_after_miss", spec.tracking_fallback_after_miss}};
      loop_step(run, "track_tick", std::move(p));
    }
    if (run.stop_requested()) return stop_end(previous_attempt);

    const std::uint32_t attempt = sat_inc(previous_attempt);
    const AttemptContext ctx{attempt, miss_streak, 0, spec.threshold};

    const auto region = capture_region(search, *window);
    if (!region)
      return fail_end(RuntimeError::screen_capture_failed(std::string(screen::kRegionOob)),
                      attempt);
    auto image = execute_read_screen(run, ctx, region->region);
    if (!image) {
      if (image.error().is_stop()) return stop_end(previous_attempt);
      return fail_end(image.error(), attempt);
    }
    if (run.stop_requested()) return stop_end(previous_attempt);

    std::optional<LocateOutcome> outcome;
    std::optional<RuntimeError> fatal;
    const Rect asked_screen{sat_add(window->x, region->region.x),
                            sat_add(window->y, region->region.y), region->region.w,
                            region->region.h};
    const Rect frame = image->locate_frame(region->locate_frame, asked_screen);
    auto located = execute_locate_target(run, ctx, image->image_ref, frame, spec.threshold);
    if (located) {
      outcome = std::move(*located);
    } else if (located.error().is_stop()) {
      return stop_end(previous_attempt);
    } else {
      kept_reason = runtime_error_reason(located.error());
      last_error = kept_reason;
      if (!is_miss_code(located.error())) fatal = located.error();
    }
    if (run.stop_requested()) return stop_end(previous_attempt);

    const AnchorAndSafe anchor_safe = anchor_and_safe_rect(search, last_hit);

    std::optional<Rect> last_click;
    if (last_click_in_window)
      last_click = Rect{sat_add(window->x, last_click_in_window->x),
                        sat_add(window->y, last_click_in_window->y), last_click_in_window->w,
                        last_click_in_window->h};
    std::optional<Selection> sel;
    std::optional<Json> lookalike;
    std::optional<ClickGate> gate;
    std::uint64_t gate_now = 0;
    if (outcome) {
      if (!outcome->candidates.empty()) kept_reason.reset();
      sel = select_candidate(
          run, *outcome,
          SelectionInput{spec.threshold, miss_streak, spec.max_retry,
                         SelectionInput::Tracking{anchor_safe.anchor, anchor_safe.safe}},
          vote);
      if (sel->selected() && sel->chosen) {
        lookalike = verify_chosen(*image, frame, *sel, spec.threshold, last_click);
        gate_now = run.millis_since(started);
        gate = click_gate(settings, sel->chosen->x, sel->chosen->y, sel->chosen->confidence,
                          *window, search, gate_now, hits);
      }
    }
    // Nothing to click at the threshold: the place clicked last may still be the target, its
    // look changed under the pointer that rests on it since.
    std::optional<LocateResult> kept;
    if (!gate && !fatal && last_click && last_click_variant) {
      kept = keep_to_last_click(*image, frame, *last_click_variant, *last_click, spec.threshold,
                                lookalike);
      if (kept) {
        gate_now = run.millis_since(started);
        gate = click_gate(settings, kept->x, kept->y, kept->confidence, *window, search, gate_now,
                          hits);
      }
    }
    const LocateResult* target = kept ? &*kept : (gate ? &*sel->chosen : nullptr);

    // "locate_target_chosen", in one of its three forms.
    {
      const bool selected = gate.has_value() && !kept;
      Json p = Json::object();
      p["step"] = "LocateTargetChosen";
      p["phase"] = "LocateTarget";
      p["mode"] = std::string(spec.mode_text());
      p["effective_threshold"] = float_json(spec.threshold);
      put_context(p, ctx);
      if (sel) {
        p["locate_coord_space"] = "screen";
        p["selection_rule"] = sel->selection_rule;
        p["selection_strategy"] = sel->selection_strategy;
        p["candidates_considered"] = sel->valid_count;
        p["candidates_in_safe_rect"] = sel->in_safe_count;
        p["safe_rect_fallback"] = sel->safe_rect_fallback;
        p["candidates_source"] = sel->candidates_source;
        p["chosen_reason"] =
            selected ? sel->chosen_reason : kept_reason.value_or("no_valid_target");
        p["selected_by_vote"] = selected && sel->selected_by_vote;
        p["click_gate"] =
            gate_json(spec, selected ? &*gate : nullptr, sel->in_safe_count > 0,
                      sel->valid_count > 0, sel->in_safe_count == 0 ? "outside_search_rect" : "ok");
        if (selected) {
          put_selected_fields(run, *outcome, *sel, p);
          if (sel->ranked_len > 0) p["candidates_topk_len"] = sel->ranked_len;
          if (lookalike) p["lookalike_check"] = *lookalike;
        }
      } else {
        p["selection_rule"] = "no_candidates";
        p["selection_strategy"] = "none";
        p["candidates_considered"] = 0;
        p["candidates_in_safe_rect"] = 0;
        p["safe_rect_fallback"] = false;
        p["candidates_source"] = "none";
        p["chosen_reason"] = kept_reason.value_or("no_valid_target");
        p["selected_by_vote"] = false;
        p["click_gate"] = gate_json(spec, nullptr, true, false, "low_conf");
      }
      if (kept) {
        p["chosen_reason"] = "last_click";
        p["kept_to_last_click"] = {{"x", kept->x},
                                   {"y", kept->y},
                                   {"confidence", float_json(kept->confidence)},
                                   {"click_gate", gate_json(spec, &*gate, true, true, "")}};
      }
      if (lookalike && !selected) p["lookalike_check"] = *lookalike;
      p["anchor"] = {{"x", anchor_safe.anchor.x}, {"y", anchor_safe.anchor.y}};
      p["safe_rect"] = safe_rect_payload(anchor_safe.safe);
      loop_step(run, "locate_target_chosen", std::move(p));
      if (sel && !selected) kept_reason = sel->in_safe_count == 0 ? "outside_search_rect" : "ok";
    }

    if (fatal) return fail_end(*fatal, attempt);

    bool hit = false;
    if (gate) {
      if (gate->reason == "ok") {
        const ChosenCandidate summary =
            kept ? ChosenCandidate{0, kept->x, kept->y, kept->confidence} : sel->summary;
        auto clicked = execute_click(run, ctx, target->x, target->y, summary);
        if (clicked) {
          hit = true;
        } else if (clicked.error().is_stop()) {
          return stop_end(attempt);
        } else {
          kept_reason = runtime_error_reason(clicked.error());
          last_error = kept_reason;
        }
      } else {
        kept_reason = gate->reason;
      }
    }

    if (hit) {
      const perception::MatchRect& r = target->rect;
      last_click_in_window = Rect{sat_sub(r.x, window->x), sat_sub(r.y, window->y),
                                  static_cast<std::int32_t>(r.w), static_cast<std::int32_t>(r.h)};
      if (!kept && sel->chosen_meta) last_click_variant = sel->chosen_meta->variant_ref;
      hits.record(gate->cell, gate_now);
      kept_reason.reset();
      last_hit = Point{target->x, target->y};
      miss_streak = 0;
    } else {
      if (!kept_reason) kept_reason = "no_valid_target";
      miss_streak = sat_inc(miss_streak);
    }

    {
      const std::string outcome = tick_outcome(hit, hit ? last_hit : std::nullopt,
                                               kept_reason.value_or(""), *window, search);
      close_tick(&outcome, hit);
    }
    tick_index = sat_inc(tick_index);
    if (sleep_with_stop(run.clock(), run.stop_token(), tick_ms)) return stop_end(attempt);
    if (run.stop_requested()) return stop_end(attempt);
    previous_attempt = attempt;
  }
}

}  // namespace runtime::orchestrator
