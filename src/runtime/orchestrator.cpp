#include "runtime/orchestrator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/text.h"
#include "runtime/decision/decide.h"
#include "runtime/locate_step.h"
#include "runtime/numeric.h"
#include "runtime/selection.h"
#include "runtime/steps.h"
#include "runtime/vote.h"
#include "tools/errors.h"
#include "trace/trace.h"

namespace runtime::orchestrator {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kStartDelayMs = 200;

void eprint(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Ends a run: builds the result and reports it.
struct Ending {
  RuntimeStatus status = RuntimeStatus::Failed;
  decision::NextAction action = decision::Abort{};
  std::uint32_t attempts = 0;
  std::optional<RuntimeError> error;
  std::uint32_t stage = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::string> last_error;
  std::optional<ChosenCandidate> chosen_summary;
  std::optional<LocateResult> chosen;
};

RuntimeResult finish(RunContext& run, platform::Instant started, Ending e) {
  RuntimeResult r;
  r.status = e.status;
  r.final_action = std::move(e.action);
  r.attempts = e.attempts;
  r.latency_ms = run.millis_since(started);
  r.chosen = e.chosen;
  r.error = std::move(e.error);
  r.trace = run.traces().to_vector();
  emit_runtime_result(run, r, started, e.stage, e.retry_count, e.last_error, e.chosen_summary);
  return r;
}

Ending stopped(std::uint32_t attempts, std::uint32_t stage, std::uint32_t retry,
               std::optional<std::string> last_error) {
  return Ending{RuntimeStatus::Aborted,
                decision::Abort{"user_stop"},
                attempts,
                std::nullopt,
                stage,
                retry,
                std::move(last_error),
                std::nullopt,
                std::nullopt};
}

Ending failed(const RuntimeError& err, std::uint32_t attempts, std::uint32_t stage,
              std::uint32_t retry) {
  const std::string code = runtime_error_reason(err);
  return Ending{RuntimeStatus::Failed, decision::Abort{code}, attempts, err, stage, retry, code,
                std::nullopt,          std::nullopt};
}

Json invoke_payload(const RuntimeTaskSpec& spec) {
  Json p = Json::object();
  p["session_id"] = spec.session_id;
  p["run_id"] = spec.run_id;
  p["step_id"] = spec.step_id ? Json(*spec.step_id) : Json(nullptr);
  p["template_id"] = spec.template_id;
  p["template_set_id"] = spec.template_set_id ? Json(*spec.template_set_id) : Json(nullptr);
  p["template_variants"] = spec.template_variants.size();
  p["threshold"] = float_json(spec.threshold);
  p["max_retry"] = spec.max_retry;
  p["retry_backoff_ms"] = spec.retry_backoff_ms;
  p["fallback_stages"] = spec.fallback_stages;
  p["threshold_floor"] = float_json(spec.threshold_floor);
  p["vote_enabled"] = spec.vote_enabled;
  p["vote_radius_px"] = spec.vote_radius_px;
  p["vote_min_votes"] = spec.vote_min_votes;
  p["mode"] = std::string(spec.mode_text());
  return p;
}

std::int32_t pointer_coord(double v) {
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -2147483648.0, 2147483647.0);
  return static_cast<std::int32_t>(std::trunc(v));
}

RuntimeResult pointer_click(RunContext& run, platform::Instant started) {
  auto where = run.platform().events().pointer_location();
  if (!where)
    return finish(run, started,
                  failed(RuntimeError::invalid_input(std::string(kTargetSpecMissing)), 1, 0, 0));
  const std::int32_t x = pointer_coord(where->x);
  const std::int32_t y = pointer_coord(where->y);
  const AttemptContext ctx{1, 0, 0, run.spec().threshold};
  auto clicked = execute_click(run, ctx, x, y, std::nullopt);
  if (clicked) {
    return finish(run, started,
                  Ending{RuntimeStatus::Completed, decision::Click{x, y}, 1, std::nullopt, 0, 0,
                         std::nullopt, std::nullopt, std::nullopt});
  }
  if (clicked.error().is_stop()) return finish(run, started, stopped(1, 0, 0, std::nullopt));
  return finish(run, started, failed(clicked.error(), 1, 0, 0));
}

// The "locate_target_chosen" report of an attempt that selected a candidate.
void report_chosen(RunContext& run, const AttemptContext& ctx, const LocateOutcome& outcome,
                   const Selection& s) {
  const RuntimeTaskSpec& spec = run.spec();
  Json p = Json::object();
  p["step"] = "LocateTargetChosen";
  p["phase"] = "LocateTarget";
  p["mode"] = std::string(spec.mode_text());
  p["effective_threshold"] = float_json(ctx.threshold);
  put_context(p, ctx);
  p["selection_rule"] = s.selection_rule;
  p["selection_strategy"] = s.selection_strategy;
  p["chosen_reason"] = s.chosen_reason;
  p["candidates_considered"] = s.valid_count;
  p["candidates_in_safe_rect"] = s.in_safe_count;
  p["safe_rect_fallback"] = s.safe_rect_fallback;
  p["candidates_source"] = s.candidates_source;
  p["selected_by_vote"] = s.selected_by_vote;
  put_selected_fields(run, outcome, s, p);
  if (spec.capture_rect) {
    const Rect& c = *spec.capture_rect;
    p["anchor"] = {{"x", sat_add(c.x, c.w / 2)}, {"y", sat_add(c.y, c.h / 2)}};
  }
  if (s.grown_capture) p["safe_rect"] = safe_rect_payload(*s.grown_capture);
  if (s.topk_source) p["candidates_topk_len"] = s.ranked_len;
  emit::step(run, 0, p);
  run.traces().push("runtime.step", "locate_target_chosen", std::move(p));
}

// The attempt's "Wait" action: true when a stop cut it short.
bool wait_action(RunContext& run, std::uint32_t ms) {
  const RuntimeTaskSpec& spec = run.spec();
  trace::emit_tool_event_with_session_id(spec.session_id, spec.run_id, false, 0, spec.step(),
                                         Json{{"tool", "wait"}, {"args", {{"ms", ms}}}});
  // One wait, which a stop ends at once.
  if (ms > 0 && !run.clock().sleep_for(platform::millis(ms), run.stop_token().get())) {
    const Json p = wait_cancelled_payload(ms);
    trace::emit_tool_event_with_session_id(spec.session_id, spec.run_id, true, 1, spec.step(), p);
    emit::ui(run, "tool.result", "warn", p);
    return true;
  }
  const Json p = wait_success_payload(ms);
  trace::emit_tool_event_with_session_id(spec.session_id, spec.run_id, true, 0, spec.step(), p);
  emit::ui(run, "tool.result", "info", p);
  return false;
}

std::uint64_t backoff_for(std::uint64_t base, std::uint32_t attempt_index) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(base, static_cast<std::uint64_t>(attempt_index) + 1, &out)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return out;
}

RuntimeResult attempt_loop(RunContext& run, platform::Instant started, std::uint32_t stage_count) {
  const RuntimeTaskSpec& spec = run.spec();
  VoteState vote(spec.vote_radius_px);
  std::uint32_t attempt_index = 0, stage = 0, vote_stage = 0, attempts_made = 0;
  std::optional<std::string> last_error;

  for (;;) {
    if (attempt_index >= spec.max_retry) {
      if (stage < stage_count) {
        stage = 1;
        attempt_index = 0;
      } else {
        Ending e =
            failed(RuntimeError::max_retry_exceeded("MAX_RETRY_EXCEEDED: Reached max retry (" +
                                                    std::to_string(spec.max_retry) + ")"),
                   attempts_made, stage, spec.max_retry);
        e.action = decision::Abort{"max_retry_exceeded"};
        e.last_error = last_error;
        return finish(run, started, std::move(e));
      }
    }
    if (run.stop_requested())
      return finish(run, started, stopped(attempts_made, stage, attempt_index, last_error));
    if (stage != vote_stage) {
      vote_stage = stage;
      if (spec.vote_enabled) vote.reset(spec.vote_radius_px);
    }

    const float threshold =
        stage == 0 ? spec.threshold : lowered_threshold(spec.threshold, spec.threshold_floor);
    const AttemptContext ctx{sat_inc(attempt_index), attempt_index, stage, threshold};
    last_error.reset();
    const std::uint32_t counted = sat_inc(attempts_made);  // attempts when this one ends the run

    if (spec.window_guard.wants_focus()) {
      auto focused = execute_focus_window(run, ctx);
      if (!focused)
        return finish(run, started, failed(focused.error(), counted, stage, attempt_index));
      run.traces().push(std::move(*focused));
    }
    if (run.stop_requested())
      return finish(run, started, stopped(attempts_made, stage, attempt_index, std::nullopt));

    auto image = execute_read_screen(run, ctx, std::nullopt);
    if (!image) {
      if (image.error().is_stop() || run.stop_requested()) {
        return finish(run, started, stopped(attempts_made, stage, attempt_index, std::nullopt));
      }
      return finish(run, started, failed(image.error(), counted, stage, attempt_index));
    }
    if (run.stop_requested())
      return finish(run, started, stopped(attempts_made, stage, attempt_index, std::nullopt));

    auto window = resolve_window_rect(run);
    if (!window) return finish(run, started, failed(window.error(), counted, stage, attempt_index));

    LocateOutcome outcome;
    auto located = execute_locate_target(run, ctx, image->image_ref,
                                         image->locate_frame(*window, *window), threshold);
    if (located) {
      outcome = std::move(*located);
    } else if (located.error().is_stop() || run.stop_requested()) {
      return finish(run, started, stopped(counted, stage, attempt_index, std::nullopt));
    } else if (is_miss_code(located.error())) {
      last_error = located.error().text;
    } else {
      return finish(run, started, failed(located.error(), counted, stage, attempt_index));
    }

    const Selection sel = select_candidate(
        run, outcome, SelectionInput{threshold, attempt_index, spec.max_retry, {}}, vote);
    if (sel.selected()) report_chosen(run, ctx, outcome, sel);
    if (!last_error) {
      if (std::holds_alternative<decision::MultiRetryLocate>(sel.decision))
        last_error = "no_valid_target";
      else if (const auto* a = std::get_if<decision::MultiAbort>(&sel.decision))
        last_error = a->reason;
    }

    decision::NextActionInput in;
    in.has_locate = sel.selected() && sel.chosen.has_value();
    if (sel.chosen) {
      in.confidence = sel.chosen->confidence;
      in.x = sel.chosen->x;
      in.y = sel.chosen->y;
    }
    in.threshold = threshold;
    in.retry_count = attempt_index;
    in.max_retry = spec.max_retry;
    const decision::NextAction action = decision::decide_next_action(in, spec, run.traces());

    if (const auto* click = std::get_if<decision::Click>(&action)) {
      std::optional<ChosenCandidate> summary;
      if (sel.chosen) summary = sel.summary;
      auto clicked = execute_click(run, ctx, click->x, click->y, summary);
      if (clicked) {
        return finish(run, started,
                      Ending{RuntimeStatus::Completed, *click, counted, std::nullopt, stage,
                             attempt_index, last_error, summary, sel.chosen});
      }
      if (clicked.error().is_stop())
        return finish(run, started, stopped(counted, stage, attempt_index, last_error));
      return finish(run, started, failed(clicked.error(), counted, stage, attempt_index));
    }
    if (const auto* wait = std::get_if<decision::Wait>(&action)) {
      if (wait_action(run, wait->ms))
        return finish(run, started, stopped(counted, stage, attempt_index, last_error));
      Json rec = Json::object();
      rec["action"] = "Wait";
      rec["ms"] = wait->ms;
      put_context(rec, ctx);
      run.traces().push("runtime.step", "execute_action", std::move(rec));
      attempts_made = counted;
    } else if (std::holds_alternative<decision::RetryLocate>(action)) {
      const bool stop = sleep_with_stop(run.clock(), run.stop_token(),
                                        backoff_for(spec.retry_backoff_ms, attempt_index));
      attempts_made = counted;
      if (stop)
        return finish(run, started,
                      stopped(attempts_made, stage, sat_inc(attempt_index), last_error));
    } else if (const auto* abort = std::get_if<decision::Abort>(&action)) {
      last_error = abort->reason;
      return finish(run, started,
                    Ending{RuntimeStatus::Failed, *abort, counted, std::nullopt, stage,
                           attempt_index, last_error, std::nullopt, std::nullopt});
    }
    attempt_index = sat_inc(attempt_index);
  }
}

}  // namespace

float lowered_threshold(float threshold, float floor) {
  return std::max(std::min(threshold, floor), threshold - 0.1F);
}

Json wait_success_payload(std::uint32_t ms) {
  return Json{{"tool", "wait"}, {"success", true}, {"latency_ms", ms}, {"ms", ms}};
}

Json wait_cancelled_payload(std::uint32_t ms) {
  return Json{{"tool", "wait"},
              {"success", false},
              {"error_code", std::string(tools::kCancelled)},
              {"latency_ms", 0},
              {"ms", ms}};
}

Json runtime_result_payload(const RuntimeResult& result, std::uint64_t latency_ms,
                            std::uint32_t fallback_stage, std::uint32_t retry_count,
                            const std::optional<std::string>& last_error,
                            const std::optional<ChosenCandidate>& chosen) {
  std::optional<std::string> stop_reason;
  if (result.status == RuntimeStatus::Aborted || result.status == RuntimeStatus::Failed)
    stop_reason = result.stop_reason();
  std::optional<std::string> locate_error;
  if (result.status == RuntimeStatus::Failed) locate_error = last_error ? last_error : stop_reason;

  const auto text = [](const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
  };
  Json p = Json::object();
  p["status"] = std::string(status_text(result.status));
  p["final_action"] = std::string(decision::action_name(result.final_action));
  p["stop_reason"] = text(stop_reason);
  p["locate_error_code"] = text(locate_error);
  p["attempts"] = result.attempts;
  p["attempts_total"] = result.attempts;
  p["retry_count"] = retry_count;
  p["fallback_stage"] = fallback_stage;
  p["fallback_stage_final"] = fallback_stage;
  p["last_error"] = text(last_error);
  p["latency_ms"] = latency_ms;
  if (chosen) {
    p["chosen_candidate"] = {{"rank", chosen->rank},
                             {"x", chosen->x},
                             {"y", chosen->y},
                             {"score", float_json(chosen->confidence)},
                             {"confidence", float_json(chosen->confidence)}};
  }
  return p;
}

void emit_runtime_result(const RunContext& run, const RuntimeResult& result,
                         platform::Instant started, std::uint32_t fallback_stage,
                         std::uint32_t retry_count, const std::optional<std::string>& last_error,
                         const std::optional<ChosenCandidate>& chosen) {
  const RuntimeTaskSpec& spec = run.spec();
  const Json p = runtime_result_payload(result, run.millis_since(started), fallback_stage,
                                        retry_count, last_error, chosen);
  trace::emit_runtime_event_with_session_id(spec.session_id, spec.run_id, 2, 0, spec.step(), p);
  if (run.app() != nullptr) {
    trace::emit_trace_event_to_ui(
        *run.app(), trace::build_trace_event(now_rfc3339(), spec.run_id, spec.session_id,
                                             "runtime.result", spec.step(), p, "info"));
  }
}

RuntimeResult run_runtime_task(const RuntimeTaskSpec& spec, framework::AppHandle* app,
                               StopToken stop, RunOptions options) {
  RunContext run(spec, app, std::move(stop), std::move(options));
  const platform::Instant started = run.clock().now();

  const bool lower_stage =
      spec.fallback_enabled && std::find(spec.fallback_stages.begin(), spec.fallback_stages.end(),
                                         "lower_threshold") != spec.fallback_stages.end();
  const std::uint32_t stage_count = lower_stage ? 1 : 0;

  const Json invoke = invoke_payload(spec);
  trace::emit_runtime_event_with_session_id(spec.session_id, spec.run_id, 0, 0, spec.step(),
                                            invoke);
  if (app != nullptr) {
    trace::emit_trace_event_to_ui(
        *app, trace::build_trace_event(now_rfc3339(), spec.run_id, spec.session_id,
                                       "runtime.invoke", spec.step(), invoke, "info"));
  }
  run.traces().push("runtime.invoke", "init", invoke);

  // Kept for other readers; this run listens to its own token, which a stop sent while the
  // task was still waiting to start has already raised.
  STOP_REQUESTED.store(false);

  if (base::trim_unicode_space(spec.template_id).empty() && spec.template_variants.empty()) {
    return pointer_click(run, started);
  }

  if (!run.clock().sleep_for(platform::millis(kStartDelayMs), run.stop_token().get())) {
    eprint("[Orchestrator] 收到停止请求，中断执行\n");
    return finish(run, started, stopped(0, 0, 0, std::nullopt));
  }

  if (spec.tracking_enabled) return run_tracking_loop(run, started);
  return attempt_loop(run, started, stage_count);
}

RuntimeResult run_runtime_task(const RuntimeTaskSpec& spec, framework::AppHandle* app) {
  RunRegistration registration = register_run();
  return run_runtime_task(spec, app, registration.token());
}

}  // namespace runtime::orchestrator
