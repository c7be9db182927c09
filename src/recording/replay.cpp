#include "recording/replay.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "recording/recorder_manager.h"
#include "recording/replay_actions.h"
#include "recording/replay_focus.h"
#include "recording/replay_steps.h"
#include "recording/replay_trace.h"
#include "recording/translate.h"
#include "screen/displays.h"
#include "tools/errors.h"
#include "window_guard/window_guard.h"

namespace recording {

namespace {

std::atomic<std::uint64_t> NEXT_RECORDING_REPLAY_RUN_ID{2'000'000};

std::string focus_key_of(const WindowPair& w) {
  return "hwnd:" + std::to_string(w.first) + ":" + std::to_string(w.second);
}

Json pair_payload(const WindowPair& w) { return {{"hwnd", w.first}, {"pid", w.second}}; }

enum class Flow { go_on, failed, aborted };

class Replay {
 public:
  Replay(framework::AppHandle& app, platform::Platform& plat, const ReplayOptions& options,
         const RecordingReplayRequest& request, std::uint64_t run_id, std::stop_token token)
      : app_(app),
        plat_(plat),
        options_(options),
        request_(request),
        run_id_(run_id),
        token_(std::move(token)),
        settings_(derive_replay_settings(request)),
        executor_(make_replay_executor(options, request.session_id, run_id)),
        actions_(plat, *executor_, settings_, token_),
        steps_(app, plat.clock(), request.session_id, run_id) {
    executor_->trace_enabled = false;
    executor_->stop = token_;  // a stop ends a tool's wait at once
  }

  // Runs to the end; answers (status, stop reason, error code).
  void run(std::atomic<bool>& emitted) {
    const auto& sid = request_.session_id;
    // The application window named by the request takes the keyboard focus; a missing
    // window or a failed request is no reason to stop.
    if (settings_.window_label) {
      if (options_.focus_window_label)
        options_.focus_window_label(*settings_.window_label);
      else if (auto window = app_.get_window(*settings_.window_label))
        (void)window->set_focus();
    }
    if (settings_.target) {
      if (stopped()) return finish_aborted(emitted);
      focus_target();
    }
    Json start = {{"session_id", sid},
                  {"run_id", run_id_},
                  {"events_count", request_.events.size()},
                  {"replay_mode", settings_.mode},
                  {"replay_count", settings_.count},
                  {"duration_ms", request_.duration_ms ? Json(*request_.duration_ms) : Json()},
                  {"window_rect_start",
                   request_.window_rect_start ? to_value(*request_.window_rect_start) : Json()},
                  {"window_label", request_.window_label ? Json(*request_.window_label) : Json()},
                  {"target_hwnd", request_.target_hwnd ? Json(*request_.target_hwnd) : Json()},
                  {"target_pid", request_.target_pid ? Json(*request_.target_pid) : Json()}};
    emit_replay_trace(app_, sid, run_id_, "recording.replay_start", false, std::nullopt,
                      std::move(start));
    const auto events = order_events(request_.events);
    if (events.empty())
      return emit_replay_result(app_, sid, run_id_, "completed", std::nullopt, std::nullopt,
                                emitted);
    if (stopped()) return finish_aborted(emitted);

    const ReplaySchedule schedule = schedule_replay(events, request_.duration_ms);
    platform::Clock& clock = plat_.clock();
    platform::Instant pass_start = clock.now();
    std::uint32_t passes_done = 0;
    for (;;) {
      PassState pass;
      pass.previous_time_ms = events.front().second.time_ms;
      passes_done_ = passes_done;
      if (passes_done > 0) {
        // Each pass brings its windows to the front again before it types, unless the window
        // it last brought there still has the focus: whatever took the focus meanwhile (this
        // application's own toolbar, say) does not get the input.
        valid_key_.reset();
        if (settings_.target) {
          if (in_front(*settings_.target)) {
            last_focus_key_ = focus_key_of(*settings_.target);
            last_focused_window_ = settings_.target;
          } else {
            last_focus_key_.reset();
            focus_target();
          }
        } else if (!last_focused_window_ || !in_front(*last_focused_window_)) {
          last_focus_key_.reset();
        }
        if (stopped()) return finish_aborted(emitted);
      }
      actions_.set_display_areas(screen::display_areas(plat_));
      const Flow flow = run_pass(events, schedule, pass_start, pass);
      // Keys and buttons still held are released whatever ended the pass.
      actions_.release_held(pass);
      if (flow == Flow::aborted) return finish_aborted(emitted);
      if (flow == Flow::failed)
        return emit_replay_result(
            app_, sid, run_id_, "failed", std::nullopt,
            failed_code_ ? std::optional<std::string_view>(*failed_code_) : std::nullopt, emitted,
            skipped_steps_);
      if (passes_done < std::numeric_limits<std::uint32_t>::max()) ++passes_done;
      const bool another = passes_done < settings_.count || settings_.loop;
      if (!another)
        return emit_replay_result(app_, sid, run_id_, "completed", std::nullopt, std::nullopt,
                                  emitted, skipped_steps_);
      // The next pass starts once this one has taken the recording's length (its pause
      // after the last event included), and never sooner than the floor of a pass.
      pass_start = platform::later(pass_start, platform::millis(schedule.pass_ms));
      if (!wait_until(pass_start)) return finish_aborted(emitted);
      // A pass that ran late is not made up for by hurrying the next one.
      if (const auto now = clock.now();
          now > platform::later(pass_start, platform::millis(kMinEventSpacingMs)))
        pass_start = now;
      if (stopped()) return finish_aborted(emitted);
    }
  }

 private:
  bool stopped() const { return token_.stop_requested(); }

  // Waits for an instant on the platform's clock; false when the replay was stopped.
  bool wait_until(platform::Instant deadline) {
    return wait_for_instant(plat_.clock(), deadline, token_);
  }

  void finish_aborted(std::atomic<bool>& emitted) {
    emit_replay_result(app_, request_.session_id, run_id_, "aborted", "user_stop", std::nullopt,
                       emitted, skipped_steps_);
  }

  // Brings the request's target window to the front (at the start, and again before each
  // later pass); a failure is no reason to stop. This application's own window is never
  // brought to the front for a replay.
  void focus_target() {
    const auto& sid = request_.session_id;
    const WindowPair target = *settings_.target;
    if (static_cast<platform::Pid>(target.second) == platform::own_pid()) return;
    const auto r = invoke_focus_window_for_replay_with_retry(
        app_, options_, sid, run_id_, "replay-focus", pair_payload(target), *executor_, token_);
    log_replay_initial_focus(sid, run_id_, target.first, target.second, r.success, r.error_code,
                             r.data);
    if (r.success) {
      last_focus_key_ = focus_key_of(target);
      last_focused_window_ = target;
    }
  }

  // Whether a window has the keyboard focus now.
  bool in_front(const WindowPair& w) {
    const auto focused = plat_.windows().focused_window();
    return focused && focused->pid > 0 && static_cast<std::uint32_t>(focused->pid) == w.second &&
           focused->number == w.first;
  }

  Flow run_pass(const OrderedEvents& events, const ReplaySchedule& schedule,
                platform::Instant pass_start, PassState& pass) {
    for (std::size_t pos = 0; pos < events.size(); ++pos) {
      const auto& [index, event] = events[pos];
      if (stopped()) return Flow::aborted;
      if (schedule.superseded[pos]) continue;
      // The window is made ready before the event's time comes, so that focusing it does not
      // make the event late; then the event waits for its own time, measured from the start
      // of the pass on the monotonic clock (never from the previous event, so nothing
      // drifts).
      EventWindow window;
      const Flow focus = focus_step(index, event, window);
      if (focus != Flow::go_on) return focus;
      // A replay that fell behind (a window slow to come to the front) catches up no faster
      // than its rate allows.
      platform::Instant due = platform::later(pass_start, platform::millis(schedule.due_ms[pos]));
      if (last_act_)
        due = std::max(due, platform::later(*last_act_, platform::millis(kMinEventSpacingMs)));
      if (!wait_until(due)) return Flow::aborted;
      last_act_ = plat_.clock().now();
      const ActionResult action = actions_.act(index, event, window, pass, due);
      if (action.aborted) return Flow::aborted;
      if (action.outcome && action.outcome->status == "skipped") ++skipped_steps_;
      if (action.outcome && steps_.report(index, event, *action.outcome, passes_done_)) {
        failed_code_ = action.outcome->error_code;
        return Flow::failed;
      }
      pass.previous_time_ms = event.time_ms;
    }
    return Flow::go_on;
  }

  // ---- focus ----------------------------------------------------------------------------

  // Whether the event's window is still the one at the front; an answer stays good for a
  // moment, so that a stream of events into one window does not ask for each of them.
  bool guard_valid(const std::optional<WindowGuardSpec>& guard,
                   const std::optional<std::string>& key) {
    if (!guard) return false;
    const auto now = plat_.clock().now();
    if (key && valid_key_ == *key && now - valid_at_ < kValidFor) return true;
    const bool ok = window_guard::validate_for_runtime(plat_, *guard).has_value();
    if (ok && key) {
      valid_key_ = *key;
      valid_at_ = now;
    } else {
      valid_key_.reset();
    }
    return ok;
  }

  Flow focus_step(std::size_t index, const RecordedEvent& event, EventWindow& w) {
    w.info = extract_event_window_info(event);
    if (w.info) {
      const auto& i = *w.info;
      WindowGuardSpec g;
      g.hwnd = i.hwnd;
      g.pid = i.pid;
      g.cache_hwnd = i.hwnd;
      g.cache_pid = i.pid;
      g.exe = i.exe.value_or("");
      g.class_name = i.class_name;
      g.title = i.title;
      w.guard = g;
      if (i.hwnd && i.pid) w.pair = WindowPair{*i.hwnd, *i.pid};
      if (i.hwnd && i.pid)
        w.focus_key = focus_key_of(*w.pair);
      else if (i.pid)
        w.focus_key = "pid:" + std::to_string(*i.pid);
      else if (i.exe || i.class_name || i.title)
        w.focus_key = "exe:" + i.exe.value_or("") + "|class:" + i.class_name.value_or("") +
                      "|title:" + i.title.value_or("");
    } else if (settings_.target) {
      WindowGuardSpec g;
      g.hwnd = settings_.target->first;
      g.cache_hwnd = settings_.target->first;
      g.pid = settings_.target->second;
      g.cache_pid = settings_.target->second;
      w.guard = g;
    }
    if (!w.info) return Flow::go_on;
    if (w.info->exe && base::ascii_lower(*w.info->exe) == "dock") return Flow::go_on;
    // A window of this application is never brought to the front for a replay (its input
    // is held back).
    if (w.info->pid && static_cast<platform::Pid>(*w.info->pid) == platform::own_pid())
      return Flow::go_on;

    bool ask = false;
    if (!w.focus_key)
      ask = !last_focus_key_ && w.guard && !guard_valid(w.guard, std::nullopt);
    else if (!last_focus_key_ || *last_focus_key_ != *w.focus_key)
      ask = true;
    else
      ask = w.guard && !guard_valid(w.guard, w.focus_key);
    if (!ask) return Flow::go_on;

    if (stopped()) return Flow::aborted;
    const auto payload = focus_window_payload(*w.info);
    if (!payload) return Flow::go_on;
    const auto& sid = request_.session_id;
    const auto step = "replay-focus-" + std::to_string(index);
    const auto first = invoke_focus_window_for_replay_with_retry(app_, options_, sid, run_id_, step,
                                                                 *payload, *executor_, token_);
    if (first.success) {
      after_focus(&first, w);
      return Flow::go_on;
    }
    log_replay_focus_failed(sid, run_id_, index, event.event_type, first.error_code);
    auto may_fall_back = [&](const WindowPair& fb) {
      const bool same = w.pair && w.pair->first == fb.first && w.pair->second == fb.second;
      const bool other_process = w.info && w.info->pid && *w.info->pid != fb.second;
      return !same && !other_process;
    };
    std::optional<WindowPair> fallback;
    if (settings_.target && may_fall_back(*settings_.target))
      fallback = settings_.target;
    else if (last_focused_window_ && may_fall_back(*last_focused_window_))
      fallback = last_focused_window_;
    std::optional<std::string> code = first.error_code;
    if (fallback) {
      const auto r = invoke_focus_window_for_replay_with_retry(
          app_, options_, sid, run_id_, step + "-fallback", pair_payload(*fallback), *executor_,
          token_);
      if (r.success) {
        if (auto fw = focused_window(r)) {
          last_focused_window_ = *fw;
          last_focus_key_ = focus_key_of(*fw);
        } else {
          last_focus_key_ = focus_key_of(*fallback);
        }
        after_focus(nullptr, w);
        return Flow::go_on;
      }
      if (r.error_code) code = r.error_code;
    }
    static constexpr std::string_view kToleratedCodes[] = {
        tools::kActivateFailed, tools::kWindowNotFound, kFocusDispatchFailed,
        kFocusDispatchTimeout};
    static constexpr std::string_view kToleratedTypes[] = {"key.down", "mouse.down", "mouse.move",
                                                           "text.input", "mouse.click"};
    const bool tolerated =
        code && std::ranges::find(kToleratedCodes, *code) != std::end(kToleratedCodes) &&
        std::ranges::find(kToleratedTypes, event.event_type) != std::end(kToleratedTypes);
    if (tolerated) {
      after_focus(nullptr, w);
      return Flow::go_on;
    }
    Json fail = {{"session_id", sid},  {"run_id", run_id_},
                 {"index", index},     {"event_type", event.event_type},
                 {"status", "failed"}, {"error_code", code ? Json(*code) : Json()}};
    emit_replay_trace(app_, sid, run_id_, "recording.replay_step", true,
                      "replay-" + std::to_string(index), std::move(fail));
    failed_code_ = code;
    return Flow::failed;
  }

  void after_focus(const tools::ToolResult* first_success, const EventWindow& w) {
    if (first_success)
      if (auto fw = focused_window(*first_success)) {
        last_focused_window_ = *fw;
        last_focus_key_ = focus_key_of(*fw);
        return;
      }
    if (w.focus_key) last_focus_key_ = w.focus_key;
  }

  framework::AppHandle& app_;
  platform::Platform& plat_;
  const ReplayOptions& options_;
  const RecordingReplayRequest& request_;
  std::uint64_t run_id_;
  std::stop_token token_;
  ReplaySettings settings_;
  std::unique_ptr<tools::ToolExecutor> executor_;
  ReplayActions actions_;
  StepReporter steps_;
  std::optional<std::string> last_focus_key_;
  std::optional<WindowPair> last_focused_window_;
  std::optional<std::string> failed_code_;
  std::uint32_t passes_done_ = 0;
  std::uint64_t skipped_steps_ = 0;
  std::optional<platform::Instant> last_act_;
  static constexpr auto kValidFor = std::chrono::milliseconds(250);
  std::optional<std::string> valid_key_;
  platform::Instant valid_at_{};
};

}  // namespace

void run_recording_replay(framework::AppHandle& app, platform::Platform& plat,
                          const ReplayOptions& options, const RecordingReplayRequest& request,
                          std::uint64_t run_id, std::atomic<bool>& emitted, std::stop_token stop) {
  WindowFrameCache frames(std::chrono::milliseconds(250));
  Replay(app, plat, options, request, run_id, std::move(stop)).run(emitted);
}

std::expected<std::uint64_t, std::string> RecorderManager::start_replay(
    framework::AppHandle& app, RecordingReplayRequest request) {
  auto l = lock();
  if (!std::holds_alternative<Idle>(l->state))
    return std::unexpected(std::string("recording already active"));
  const auto run_id = NEXT_RECORDING_REPLAY_RUN_ID.fetch_add(1);
  Replaying replaying;
  replaying.run_id = run_id;
  auto stop_source = replaying.stop_source;
  auto emitted = std::make_shared<std::atomic<bool>>(false);
  l->state = replaying;
  ReplayOptions options = shared_->env.replay;
  if (!options.make_executor)
    options.make_executor = [plat = plat_shared()](std::string sid, std::uint64_t rid) {
      return std::make_unique<tools::ToolExecutor>(std::move(sid), rid, plat);
    };
  spawn([self = *this, app = &app, request = std::move(request), run_id, stop_source, emitted,
         options = std::move(options)]() {
    run_recording_replay(*app, self.plat(), options, request, run_id, *emitted,
                         stop_source->get_token());
    auto l = self.lock();
    if (auto* r = std::get_if<Replaying>(&l->state); r && r->run_id == run_id) l->state = Idle{};
  });
  return run_id;
}

std::expected<void, std::string> RecorderManager::stop_replay() {
  auto l = lock();
  auto* r = std::get_if<Replaying>(&l->state);
  if (!r) return std::unexpected(std::string("replay not active"));
  r->stop_source->request_stop();
  return {};
}

}  // namespace recording
