#include "recording/replay.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/keycodes.h"
#include "recording/recorder_manager.h"
#include "recording/replay_focus.h"
#include "recording/replay_trace.h"
#include "recording/translate.h"
#include "screen/activation.h"
#include "screen/displays.h"
#include "tools/builtins/key_tap.h"
#include "tools/errors.h"
#include "window_guard/window_guard.h"

namespace recording {

namespace {

std::atomic<std::uint64_t> NEXT_RECORDING_REPLAY_RUN_ID{2'000'000};

constexpr std::uint32_t kMaxPasses = 9999;

std::string focus_key_of(const WindowPair& w) {
  return "hwnd:" + std::to_string(w.first) + ":" + std::to_string(w.second);
}

Json pair_payload(const WindowPair& w) { return {{"hwnd", w.first}, {"pid", w.second}}; }

struct StepOutcome {
  std::string status;  // "executed", "skipped", "failed"
  std::optional<std::string> error_code;
  // What could not be replayed, and why, for a skipped or failed step (reaches the page).
  std::optional<std::string> detail{};
};

// What an event's action came to: an outcome to report, nothing (a move that needed no
// call), or the stop flag seen.
struct ActionResult {
  std::optional<StepOutcome> outcome;
  bool aborted = false;
};

// A key the replay holds down: what identifies it in the recording, and the symbol its press
// was posted with (its release is posted with the same).
struct HeldKey {
  std::optional<std::uint32_t> x_keycode;  // the recorded desktop key number
  std::optional<PressedKey> identity;      // the recorded key, code or vk
  std::uint32_t keysym = 0;
};

struct PassState {
  std::vector<HeldKey> keys;           // in press order
  std::vector<std::uint32_t> buttons;  // platform button numbers held down by the replay
  std::uint64_t previous_time_ms = 0;
};

// The window an event is replayed into, as the focus step worked it out.
struct EventWindow {
  std::optional<EventWindowInfo> info;
  std::optional<WindowGuardSpec> guard;
  std::optional<WindowPair> pair;
  std::optional<std::string> focus_key;
};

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
        executor_(make_replay_executor(options, request.session_id, run_id)) {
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
      const auto r = invoke_focus_window_for_replay_with_retry(
          app_, options_, sid, run_id_, "replay-focus", pair_payload(*settings_.target), *executor_,
          token_);
      log_replay_initial_focus(sid, run_id_, settings_.target->first, settings_.target->second,
                               r.success, r.error_code, r.data);
      if (r.success) {
        last_focus_key_ = focus_key_of(*settings_.target);
        last_focused_window_ = settings_.target;
      }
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
      display_areas_ = screen::display_areas(plat_);
      const Flow flow = run_pass(events, schedule, pass_start, pass);
      // Keys and buttons still held are released whatever ended the pass.
      release_held(pass);
      if (flow == Flow::aborted) return finish_aborted(emitted);
      if (flow == Flow::failed)
        return emit_replay_result(
            app_, sid, run_id_, "failed", std::nullopt,
            failed_code_ ? std::optional<std::string_view>(*failed_code_) : std::nullopt, emitted);
      if (passes_done < std::numeric_limits<std::uint32_t>::max()) ++passes_done;
      const bool another = passes_done < settings_.count || settings_.loop;
      if (!another)
        return emit_replay_result(app_, sid, run_id_, "completed", std::nullopt, std::nullopt,
                                  emitted);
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
    if (stopped()) return false;
    if (!plat_.clock().wait_until(deadline, token_)) return false;
    return !stopped();
  }

  void finish_aborted(std::atomic<bool>& emitted) {
    emit_replay_result(app_, request_.session_id, run_id_, "aborted", "user_stop", std::nullopt,
                       emitted);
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
      const ActionResult action = act(index, event, window, pass, due);
      if (action.aborted) return Flow::aborted;
      if (action.outcome && report(index, event, *action.outcome)) return Flow::failed;
      pass.previous_time_ms = event.time_ms;
    }
    return Flow::go_on;
  }

  // Reports a step; answers true when it failed (the pass ends).
  bool report(std::size_t index, const RecordedEvent& event, const StepOutcome& outcome) {
    const auto& sid = request_.session_id;
    const auto step = "replay-" + std::to_string(index);
    const bool failed = outcome.status == "failed";
    const bool skipped = outcome.status == "skipped";
    if (event.event_type == "mouse.move" && !failed && !skipped) return false;
    Json payload = {{"session_id", sid},
                    {"run_id", run_id_},
                    {"index", index},
                    {"event_type", event.event_type},
                    {"status", outcome.status},
                    {"error_code", outcome.error_code ? Json(*outcome.error_code) : Json()}};
    if (outcome.detail) payload["detail"] = *outcome.detail;
    if (failed) {
      emit_replay_trace(app_, sid, run_id_, "recording.replay_step", true, step,
                        std::move(payload));
      log_replay_step_failed(sid, run_id_, index, event.event_type, outcome.error_code);
      failed_code_ = outcome.error_code;
      return true;
    }
    // An event that could not be replayed is always told the first time round. Other steps
    // reach the page within a budget (a burst, then a few a second), so that a fast or
    // looping replay cannot flood it; the next step sent says how many were left out.
    if (skipped && passes_done_ == 0) {
      emit_replay_ui_trace(app_, sid, run_id_, step, std::move(payload));
      return false;
    }
    const platform::Instant now = plat_.clock().now();
    const double refill =
        std::chrono::duration<double>(now - ui_budget_at_).count() * kUiStepsPerSecond;
    ui_budget_ = std::min(kUiStepBurst, ui_budget_ + std::max(0.0, refill));
    ui_budget_at_ = now;
    if (ui_budget_ < 1.0) {
      ++ui_steps_left_out_;
      return false;
    }
    ui_budget_ -= 1.0;
    if (ui_steps_left_out_ > 0) payload["coalesced"] = std::exchange(ui_steps_left_out_, 0);
    emit_replay_ui_trace(app_, sid, run_id_, step, std::move(payload));
    return false;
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

  // ---- actions ----------------------------------------------------------------------------
  //
  // Every press and every release is posted at its own recorded time, straight to the
  // desktop: a held key or button stays down until its release comes, modifier keys are
  // pressed and released as they were, and every pointer movement is replayed (where its
  // window is now), so holds, drags and their paths keep their timing.

  static StepOutcome posted(bool ok) {
    if (ok) return {"executed", std::nullopt};
    return {"failed", std::string(tools::kCgEventFailed)};
  }

  static std::optional<std::uint32_t> uint_member(const RecordedEvent& e, std::string_view key) {
    const auto v = int_member(e, key);
    if (!v || *v < 0 || *v > 0xFFFFFFFF) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  }

  ActionResult act(std::size_t index, const RecordedEvent& e, const EventWindow& w, PassState& pass,
                   platform::Instant due) {
    const auto& t = e.event_type;
    if (t == "key.down" || t == "key.up" || t == "text.input")
      return key_action(index, e, pass, due);
    if (t == "mouse.down" || t == "mouse.click" || t == "mouse.move" || t == "mouse.wheel")
      return mouse_action(e, w, pass);
    return {StepOutcome{"skipped", std::nullopt, "event type \"" + t + "\" is not replayed"}};
  }

  // The symbol a key event is pressed by: the one the desktop recorded, else (recordings
  // of earlier versions, events built by the pages) the key its code or key name stands for.
  static std::optional<std::uint32_t> event_keysym(const RecordedEvent& e) {
    if (auto sym = uint_member(e, "keysym"); sym && *sym != 0) return sym;
    Json args = {{"key", e.key ? Json(*e.key) : Json()}, {"code", e.code ? Json(*e.code) : Json()}};
    if (auto vk = tools::builtins::key_tap::resolve_key_code(args))
      if (auto sym = platform::keysym_for_keycode(*vk)) return *sym;
    // A single character names the symbol that types it.
    if (e.key) {
      std::u32string cps = base::utf16_to_utf32(base::utf8_to_utf16(*e.key));
      if (cps.size() == 1 && cps[0] >= 0x20 && cps[0] != 0x7f)
        return cps[0] < 0x100 ? static_cast<std::uint32_t>(cps[0])
                              : 0x01000000u | static_cast<std::uint32_t>(cps[0]);
    }
    return std::nullopt;
  }

  bool held_matches(const HeldKey& h, const RecordedEvent& e, std::uint32_t sym) const {
    const auto code = uint_member(e, "x_keycode");
    if (h.x_keycode && code) return *h.x_keycode == *code;
    if (h.identity && PressedKey::from_event(e)) return h.identity->matches_event(e);
    return h.keysym == sym;
  }

  bool post_key(std::uint32_t sym, bool down) {
    platform::KeyEvent k;
    k.keysym = sym;
    k.down = down;
    return plat_.events().post_key_event(k).has_value();
  }

  ActionResult key_action(std::size_t index, const RecordedEvent& e, PassState& pass,
                          platform::Instant due) {
    const std::string text = e.text.value_or("");
    const bool command =
        e.modifiers && (e.modifiers->alt || e.modifiers->ctrl || e.modifiers->meta);
    const auto vk = event_vk_code(e);
    const bool has_key = (e.key && !e.key->empty()) || vk || (e.code && !e.code->empty()) ||
                         uint_member(e, "keysym");
    const auto step = "replay-" + std::to_string(index);
    if (stopped()) return {std::nullopt, true};

    if (e.event_type == "text.input" ||
        (e.event_type == "key.down" && !text.empty() && !has_key && !command))
      return type_text(step, text, due);
    if (!has_key) return {StepOutcome{"skipped", "modifier_only_ignored"}};
    if (!tools::may_post_input(plat_))
      return {StepOutcome{"failed", std::string(screen::kAccessibilityPermissionDenied)}};
    const auto sym = event_keysym(e);
    StepOutcome out;
    if (e.event_type == "key.up") {
      auto it = std::find_if(pass.keys.rbegin(), pass.keys.rend(),
                             [&](const HeldKey& h) { return held_matches(h, e, sym.value_or(0)); });
      if (it != pass.keys.rend()) {
        const std::uint32_t held_sym = it->keysym;
        pass.keys.erase(std::next(it).base());
        out = posted(post_key(held_sym, false));
      } else if (sym) {
        out = posted(post_key(*sym, false));
      } else {
        out = {"skipped", "key_not_replayable", "no key for " + key_label(e)};
      }
    } else if (!sym) {
      out = {"skipped", "key_not_replayable", "no key for " + key_label(e)};
    } else {
      const bool ok = post_key(*sym, true);
      out = posted(ok);
      if (ok && std::ranges::none_of(pass.keys,
                                     [&](const HeldKey& h) { return held_matches(h, e, *sym); }))
        pass.keys.push_back(HeldKey{uint_member(e, "x_keycode"), PressedKey::from_event(e), *sym});
    }
    if (stopped()) return {std::nullopt, true};
    return {out};
  }

  static std::string key_label(const RecordedEvent& e) {
    std::string label;
    if (e.code) label += "code \"" + *e.code + "\"";
    if (e.key) label += std::string(label.empty() ? "" : ", ") + "key \"" + *e.key + "\"";
    if (auto vk = event_vk_code(e))
      label += (label.empty() ? "vk " : ", vk ") + std::to_string(*vk);
    return label.empty() ? "an unnamed key" : label;
  }

  // A text typed as a whole goes one character at a time, no faster than the replay's
  // rate (its schedule kept a slot for each).
  ActionResult type_text(const std::string& step, const std::string& text, platform::Instant due) {
    if (text.empty())
      return {from_result(executor_->invoke("type_text", step, Json{{"text", text}}))};
    const std::u32string cps = base::utf16_to_utf32(base::utf8_to_utf16(text));
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (i > 0 && !wait_until(platform::later(due, platform::millis(i * kMinEventSpacingMs))))
        return {std::nullopt, true};
      std::string one;
      base::append_utf8(one, cps[i]);
      const auto r = executor_->invoke("type_text", step, Json{{"text", one}});
      if (!r.success) return {from_result(r)};
    }
    if (stopped()) return {std::nullopt, true};
    return {StepOutcome{"executed", std::nullopt}};
  }

  static StepOutcome from_result(const tools::ToolResult& r) {
    if (r.success) return {"executed", std::nullopt};
    return {"failed", r.error_code};
  }

  static std::optional<std::uint32_t> button_number(std::string_view name) {
    if (name == "left") return platform::mouse_button::left;
    if (name == "right") return platform::mouse_button::right;
    if (name == "middle") return platform::mouse_button::center;
    if (name == "x1") return platform::mouse_button::x1;
    if (name == "x2") return platform::mouse_button::x2;
    return std::nullopt;
  }

  static platform::EventType button_type(std::uint32_t b, bool down) {
    using T = platform::EventType;
    if (b == platform::mouse_button::left) return down ? T::left_mouse_down : T::left_mouse_up;
    if (b == platform::mouse_button::right) return down ? T::right_mouse_down : T::right_mouse_up;
    return down ? T::other_mouse_down : T::other_mouse_up;
  }

  static platform::MouseEvent mouse_event(platform::EventType type, const ScreenPoint32& p,
                                          std::uint32_t button = platform::mouse_button::left) {
    platform::MouseEvent m;
    m.type = type;
    m.location = {static_cast<double>(p.x), static_cast<double>(p.y)};
    m.button = button;
    return m;
  }

  ActionResult mouse_action(const RecordedEvent& e, const EventWindow& w, PassState& pass) {
    const auto& t = e.event_type;
    std::optional<std::uint32_t> button;
    if (t == "mouse.down" || t == "mouse.click") {
      const std::string name = e.button.value_or("left");
      button = button_number(name);
      if (!button)
        return {
            StepOutcome{"skipped", "button_not_replayable", "no mouse button \"" + name + "\""}};
    }
    const auto point = resolve_drag_coords(plat_, e, settings_.window_rect_start, w.guard, w.info);
    if (!point) return {StepOutcome{"skipped", "missing_coords", "no position recorded"}};
    if (!screen::point_on_display(display_areas_, point->x, point->y))
      return {StepOutcome{"failed", std::string(tools::kPointOffDisplay),
                          screen::off_display_text(point->x, point->y)}};
    if (!tools::may_post_input(plat_))
      return {StepOutcome{"failed", std::string(screen::kAccessibilityPermissionDenied)}};
    if (stopped()) return {std::nullopt, true};
    auto& events = plat_.events();
    if (t == "mouse.move") {
      using T = platform::EventType;
      const T type = pass.buttons.empty()                                   ? T::mouse_moved
                     : pass.buttons.front() == platform::mouse_button::left ? T::left_mouse_dragged
                     : pass.buttons.front() == platform::mouse_button::right
                         ? T::right_mouse_dragged
                         : T::other_mouse_dragged;
      return {posted(events.post_mouse_event(mouse_event(type, *point)).has_value())};
    }
    if (t == "mouse.wheel") {
      const auto dx = int_member(e, "wheel_dx").value_or(0);
      const auto dy = int_member(e, "wheel_dy").value_or(0);
      if (dx == 0 && dy == 0) return {};
      // The wheel turns under the pointer: it goes to the recorded place first.
      platform::MouseEvent wheel = mouse_event(platform::EventType::scroll_wheel, *point);
      wheel.delta_x = std::clamp<std::int64_t>(dx, -100, 100);
      wheel.delta_y = std::clamp<std::int64_t>(dy, -100, 100);
      const platform::MouseEvent both[] = {mouse_event(platform::EventType::mouse_moved, *point),
                                           wheel};
      return {posted(events.post_mouse_events(both).has_value())};
    }
    const auto held = std::ranges::find(pass.buttons, *button);
    if (t == "mouse.down") {
      if (held != pass.buttons.end()) return {StepOutcome{"executed", std::nullopt}};
      const bool ok =
          events.post_mouse_event(mouse_event(button_type(*button, true), *point, *button))
              .has_value();
      if (ok) pass.buttons.push_back(*button);
      return {posted(ok)};
    }
    // "mouse.click", the release. A release without a press of the replay's own (a
    // recording of clicks only) is a whole click there.
    if (held != pass.buttons.end()) {
      pass.buttons.erase(held);
      return {
          posted(events.post_mouse_event(mouse_event(button_type(*button, false), *point, *button))
                     .has_value())};
    }
    const platform::MouseEvent click[] = {
        mouse_event(button_type(*button, true), *point, *button),
        mouse_event(button_type(*button, false), *point, *button)};
    return {posted(events.post_mouse_events(click).has_value())};
  }

  static std::optional<std::int64_t> int_member(const RecordedEvent& e, std::string_view key) {
    if (!e.data || !e.data->is_object()) return std::nullopt;
    const auto it = e.data->find(key);
    if (it == e.data->end()) return std::nullopt;
    if (it->is_number_unsigned()) {
      const auto u = it->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
  }

  // Lets go of every key and button the pass still holds, last pressed first.
  void release_held(PassState& pass) {
    for (auto it = pass.keys.rbegin(); it != pass.keys.rend(); ++it)
      (void)post_key(it->keysym, false);
    pass.keys.clear();
    if (pass.buttons.empty()) return;
    const auto at = plat_.events().pointer_location().value_or(platform::Point{});
    for (auto it = pass.buttons.rbegin(); it != pass.buttons.rend(); ++it) {
      platform::MouseEvent up;
      up.type = button_type(*it, false);
      up.location = at;
      up.button = *it;
      (void)plat_.events().post_mouse_event(up);
    }
    pass.buttons.clear();
  }

  framework::AppHandle& app_;
  platform::Platform& plat_;
  const ReplayOptions& options_;
  const RecordingReplayRequest& request_;
  std::uint64_t run_id_;
  std::stop_token token_;
  ReplaySettings settings_;
  std::unique_ptr<tools::ToolExecutor> executor_;
  std::optional<std::string> last_focus_key_;
  std::optional<WindowPair> last_focused_window_;
  std::optional<std::string> failed_code_;
  std::vector<platform::Rect> display_areas_;
  std::uint32_t passes_done_ = 0;
  std::optional<platform::Instant> last_act_;
  static constexpr auto kValidFor = std::chrono::milliseconds(250);
  std::optional<std::string> valid_key_;
  platform::Instant valid_at_{};
  // Step reports to the page: the budget left, when it was last refilled, and how many
  // steps went unreported since the last report.
  static constexpr double kUiStepBurst = 64;
  static constexpr double kUiStepsPerSecond = 20;
  double ui_budget_ = kUiStepBurst;
  platform::Instant ui_budget_at_ = plat_.clock().now();
  std::uint64_t ui_steps_left_out_ = 0;
};

}  // namespace

ReplaySettings derive_replay_settings(const RecordingReplayRequest& request) {
  ReplaySettings s;
  s.mode = request.replay_mode.value_or("loop");
  s.loop = s.mode != "fixed";
  const std::uint32_t count = request.replay_count.value_or(3);
  s.count = count == 0 ? 1 : std::min(count, kMaxPasses);
  if (request.duration_ms && !request.events.empty()) {
    std::uint64_t last = 0;
    for (const auto& e : request.events) last = std::max(last, e.time_ms);
    s.tail_ms = *request.duration_ms > last ? *request.duration_ms - last : 0;
    s.has_tail = last < *request.duration_ms;
  }
  if (request.target_hwnd && request.target_pid)
    s.target = WindowPair{*request.target_hwnd, *request.target_pid};
  s.window_rect_start = request.window_rect_start;
  s.window_label = request.window_label;
  return s;
}

OrderedEvents order_events(const std::vector<RecordedEvent>& events) {
  OrderedEvents out;
  out.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) out.emplace_back(i, events[i]);
  std::ranges::stable_sort(
      out, [](const auto& a, const auto& b) { return a.second.time_ms < b.second.time_ms; });
  return out;
}

ReplaySchedule schedule_replay(const OrderedEvents& events,
                               std::optional<std::uint64_t> duration_ms) {
  ReplaySchedule s;
  s.due_ms.assign(events.size(), 0);
  s.superseded.assign(events.size(), false);
  s.pass_ms = kMinPassMs;
  if (events.empty()) return s;
  const std::uint64_t first = events.front().second.time_ms;
  // The time every offset counts from: the recording's start when the pause before the
  // first event can be trusted, else the first event.
  const std::uint64_t origin = duration_ms && first <= *duration_ms ? 0 : first;
  auto recorded = [&](std::size_t i) { return events[i].second.time_ms - origin; };
  // The earliest time the next event may be posted.
  std::optional<std::uint64_t> free_from;
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const RecordedEvent& e = events[i].second;
    const std::uint64_t due = std::max(recorded(i), free_from.value_or(0));
    if (e.event_type == "mouse.move" && i + 1 < events.size() &&
        events[i + 1].second.event_type == "mouse.move" && recorded(i + 1) <= due &&
        recorded(i) < due) {
      s.superseded[i] = true;
      continue;
    }
    s.due_ms[i] = due;
    std::uint64_t units = 1;
    if (e.event_type == "text.input" && e.text) {
      units = 0;
      for (unsigned char c : *e.text) units += (c & 0xC0) != 0x80;  // code points
      units = std::max<std::uint64_t>(units, 1);
    }
    free_from = due + units * kMinEventSpacingMs;
    end = std::max(end, due);
  }
  if (duration_ms && *duration_ms >= origin) end = std::max(end, *duration_ms - origin);
  s.pass_ms = std::max(end, kMinPassMs);
  return s;
}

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
  r->stop_flag->exchange(true);
  r->stop_source->request_stop();
  return {};
}

}  // namespace recording
