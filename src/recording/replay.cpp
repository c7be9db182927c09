#include "recording/replay.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "recording/recorder_manager.h"
#include "recording/replay_focus.h"
#include "recording/replay_trace.h"
#include "recording/translate.h"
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
  std::string status;  // "executed", "skipped", "buffered", "failed"
  std::optional<std::string> error_code;
};

// What an event's action came to: an outcome to report, nothing (a move that needed no
// call), or the stop flag seen.
struct ActionResult {
  std::optional<StepOutcome> outcome;
  bool aborted = false;
};

struct PendingMouseDown {
  RecordedEvent event;
  std::optional<WindowGuardSpec> guard;
  std::optional<EventWindowInfo> info;
  std::optional<WindowPair> pair;
  std::vector<RecordedEvent> moves;
};

struct PassState {
  std::optional<PendingMouseDown> pending;
  RecordedModifiers held;
  std::vector<PressedKey> pressed;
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
         const RecordingReplayRequest& request, std::uint64_t run_id, const std::atomic<bool>& stop)
      : app_(app),
        plat_(plat),
        options_(options),
        request_(request),
        run_id_(run_id),
        stop_(stop),
        settings_(derive_replay_settings(request)),
        executor_(make_replay_executor(options, request.session_id, run_id)) {
    executor_->trace_enabled = false;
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
      if (stop_.load()) return finish_aborted(emitted);
      const auto r = invoke_focus_window_for_replay_with_retry(
          app_, options_, sid, run_id_, "replay-focus", pair_payload(*settings_.target), *executor_,
          stop_);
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
    if (stop_.load()) return finish_aborted(emitted);

    std::uint32_t passes_done = 0;
    for (;;) {
      PassState pass;
      pass.previous_time_ms = events.front().second.time_ms;
      const Flow flow = run_pass(events, pass);
      // Keys still held are released whatever ended the pass.
      for (auto it = pass.pressed.rbegin(); it != pass.pressed.rend(); ++it)
        (void)executor_->invoke("key_up", std::nullopt, it->to_args());
      pass.pressed.clear();
      if (flow == Flow::aborted) return finish_aborted(emitted);
      if (flow == Flow::failed)
        return emit_replay_result(
            app_, sid, run_id_, "failed", std::nullopt,
            failed_code_ ? std::optional<std::string_view>(*failed_code_) : std::nullopt, emitted);
      if (passes_done < std::numeric_limits<std::uint32_t>::max()) ++passes_done;
      const bool another = passes_done < settings_.count || settings_.loop;
      if (another && settings_.has_tail &&
          wait_with_stop(*executor_, stop_, settings_.tail_ms,
                         "replay-tail-wait-" + std::to_string(passes_done)))
        return finish_aborted(emitted);
      if (!another)
        return emit_replay_result(app_, sid, run_id_, "completed", std::nullopt, std::nullopt,
                                  emitted);
      if (stop_.load()) return finish_aborted(emitted);
    }
  }

 private:
  void finish_aborted(std::atomic<bool>& emitted) {
    emit_replay_result(app_, request_.session_id, run_id_, "aborted", "user_stop", std::nullopt,
                       emitted);
  }

  Flow run_pass(const OrderedEvents& events, PassState& pass) {
    platform::Clock& clock = plat_.clock();
    const platform::Instant anchor = clock.now();
    const std::uint64_t first_ms = events.front().second.time_ms;
    for (const auto& [index, event] : events) {
      if (stop_.load()) return Flow::aborted;
      if (event.time_ms > pass.previous_time_ms) {
        // The gap as recorded, less the time this pass is already behind its schedule (tool
        // calls and focus requests take time too), so that a long replay does not drift.
        std::uint64_t wait = event.time_ms - pass.previous_time_ms;
        const std::uint64_t elapsed = platform::whole_millis(clock.now() - anchor);
        const std::uint64_t previous_due = pass.previous_time_ms - first_ms;
        if (elapsed > previous_due) wait -= std::min(wait, elapsed - previous_due);
        if (wait > 0 &&
            wait_with_stop(*executor_, stop_, wait, "replay-wait-" + std::to_string(index)))
          return Flow::aborted;
      }
      if (stop_.load()) return Flow::aborted;
      EventWindow window;
      const Flow focus = focus_step(index, event, window);
      if (focus != Flow::go_on) return focus;
      const ActionResult action = act(index, event, window, pass);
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
    if (event.event_type == "mouse.move" && !failed) return false;
    Json payload = {{"session_id", sid},
                    {"run_id", run_id_},
                    {"index", index},
                    {"event_type", event.event_type},
                    {"status", outcome.status},
                    {"error_code", outcome.error_code ? Json(*outcome.error_code) : Json()}};
    if (failed) {
      emit_replay_trace(app_, sid, run_id_, "recording.replay_step", true, step,
                        std::move(payload));
      log_replay_step_failed(sid, run_id_, index, event.event_type, outcome.error_code);
      failed_code_ = outcome.error_code;
      return true;
    }
    emit_replay_ui_trace(app_, sid, run_id_, step, std::move(payload));
    return false;
  }

  // ---- focus ----------------------------------------------------------------------------

  bool guard_valid(const std::optional<WindowGuardSpec>& guard) {
    return guard && window_guard::validate_for_runtime(plat_, *guard).has_value();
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
      ask = !last_focus_key_ && w.guard && !guard_valid(w.guard);
    else if (!last_focus_key_ || *last_focus_key_ != *w.focus_key)
      ask = true;
    else
      ask = w.guard && !guard_valid(w.guard);
    if (!ask) return Flow::go_on;

    if (stop_.load()) return Flow::aborted;
    const auto payload = focus_window_payload(*w.info);
    if (!payload) return Flow::go_on;
    const auto& sid = request_.session_id;
    const auto step = "replay-focus-" + std::to_string(index);
    const auto first = invoke_focus_window_for_replay_with_retry(app_, options_, sid, run_id_, step,
                                                                 *payload, *executor_, stop_);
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
          stop_);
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

  // The `window` argument: the first guard, then the first identity that gives a payload,
  // then the last focused window, the pairs, the request's target, or {0, 0}.
  Json window_arg(std::initializer_list<const std::optional<WindowGuardSpec>*> guards,
                  std::initializer_list<const std::optional<EventWindowInfo>*> infos,
                  std::initializer_list<const std::optional<WindowPair>*> pairs) {
    for (const auto* g : guards)
      if (*g)
        if (auto p = window_payload_from_spec(**g)) return *p;
    for (const auto* i : infos)
      if (*i)
        if (auto p = focus_window_payload(**i)) return *p;
    if (last_focused_window_) return pair_payload(*last_focused_window_);
    for (const auto* p : pairs)
      if (*p) return pair_payload(**p);
    if (settings_.target) return pair_payload(*settings_.target);
    return pair_payload({0, 0});
  }

  static StepOutcome from_result(const tools::ToolResult& r) {
    if (r.success) return {"executed", std::nullopt};
    return {"failed", r.error_code};
  }

  static bool side_button(const RecordedEvent& e) {
    return e.button && (*e.button == "x1" || *e.button == "x2");
  }

  ActionResult act(std::size_t index, const RecordedEvent& e, const EventWindow& w,
                   PassState& pass) {
    const auto& t = e.event_type;
    if (t == "key.down" || t == "key.up" || t == "text.input") return key_action(index, e, pass);
    if ((t == "mouse.down" || t == "mouse.click") && side_button(e))
      return {StepOutcome{"skipped", "side_button_ignored"}};  // no tool posts these buttons
    if (t == "mouse.down") {
      pass.pending = PendingMouseDown{e, w.guard, w.info, w.pair, {}};
      return {StepOutcome{"buffered", std::nullopt}};
    }
    if (t == "mouse.move") {
      if (pass.pending) {
        pass.pending->moves.push_back(e);
        return {StepOutcome{"buffered", std::nullopt}};
      }
      return lone_move(index, e, w, pass);
    }
    if (t == "mouse.click") {
      if (pass.pending) return pending_click(index, e, w, pass);
      return lone_click(index, e, w, pass);
    }
    return {StepOutcome{"skipped", std::nullopt}};
  }

  ActionResult key_action(std::size_t index, const RecordedEvent& e, PassState& pass) {
    const std::string text = e.text.value_or("");
    const bool command =
        e.modifiers && (e.modifiers->alt || e.modifiers->ctrl || e.modifiers->meta);
    const auto vk = event_vk_code(e);
    const bool has_key = (e.key && !e.key->empty()) || vk || (e.code && !e.code->empty());
    const auto step = "replay-" + std::to_string(index);
    if (stop_.load()) return {std::nullopt, true};

    StepOutcome out;
    if (e.event_type == "text.input" ||
        (e.event_type == "key.down" && !text.empty() && !has_key && !command)) {
      out = from_result(executor_->invoke("type_text", step, Json{{"text", text}}));
    } else if (!has_key) {
      return {StepOutcome{"skipped", "modifier_only_ignored"}};
    } else if (auto flag = modifier_flag(e, vk, pass.held)) {
      *flag = e.event_type == "key.down";
      out = {"executed", std::nullopt};
    } else if (e.event_type == "key.up") {
      std::optional<PressedKey> match;
      for (auto it = pass.pressed.rbegin(); it != pass.pressed.rend(); ++it)
        if (it->matches_event(e)) {
          match = *it;
          pass.pressed.erase(std::next(it).base());
          break;
        }
      const Json args = match ? match->to_args() : key_args(e, vk);
      out = from_result(executor_->invoke("key_up", step, args));
    } else {
      const auto r =
          invoke_with_active_modifiers(*executor_, step, "key_down", key_args(e, vk), pass.held);
      out = from_result(r);
      if (r.success)
        if (auto k = PressedKey::from_event(e);
            k && std::ranges::none_of(pass.pressed,
                                      [&](const PressedKey& p) { return p.matches_event(e); }))
          pass.pressed.push_back(*k);
    }
    if (stop_.load()) return {std::nullopt, true};
    return {out};
  }

  static Json key_args(const RecordedEvent& e, std::optional<std::uint32_t> vk) {
    return {{"key", e.key ? Json(*e.key) : Json()},
            {"code", e.code ? Json(*e.code) : Json()},
            {"vk_code", vk ? Json(*vk) : Json()}};
  }

  // The held-modifier flag a modifier-only key sets, by its vk, then its code, then its key.
  static bool* modifier_flag(const RecordedEvent& e, std::optional<std::uint32_t> vk,
                             RecordedModifiers& held) {
    struct Row {
      bool RecordedModifiers::*flag;
      std::initializer_list<std::uint32_t> vks;
      std::initializer_list<std::string_view> codes;
      std::initializer_list<std::string_view> keys;
    };
    static const Row rows[] = {
        {&RecordedModifiers::shift,
         {16, 160, 161},
         {"vk_10", "vk_a0", "vk_a1", "ShiftLeft", "ShiftRight"},
         {"Shift"}},
        {&RecordedModifiers::ctrl,
         {17, 162, 163},
         {"vk_11", "vk_a2", "vk_a3", "ControlLeft", "ControlRight"},
         {"Control"}},
        {&RecordedModifiers::alt,
         {18, 164, 165},
         {"vk_12", "vk_a4", "vk_a5", "AltLeft", "AltRight"},
         {"Alt"}},
        {&RecordedModifiers::meta,
         {91, 92},
         {"vk_5b", "vk_5c", "MetaLeft", "MetaRight"},
         {"Meta", "Win", "Super", "Command"}},
    };
    if (vk)
      for (const auto& r : rows)
        if (std::ranges::find(r.vks, *vk) != r.vks.end()) return &(held.*r.flag);
    if (e.code)
      for (const auto& r : rows)
        if (std::ranges::find(r.codes, *e.code) != r.codes.end()) return &(held.*r.flag);
    if (e.key)
      for (const auto& r : rows)
        if (std::ranges::find(r.keys, *e.key) != r.keys.end()) return &(held.*r.flag);
    return nullptr;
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

  static std::int32_t low32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
  }

  ActionResult lone_move(std::size_t index, const RecordedEvent& e, const EventWindow& w,
                         PassState& pass) {
    const auto step = "replay-" + std::to_string(index);
    std::optional<std::int32_t> dx, dy;
    const auto ddx = int_member(e, "delta_x");
    const auto ddy = int_member(e, "delta_y");
    if (ddx && ddy) {
      dx = low32(*ddx);
      dy = low32(*ddy);
      if (*dx == 0 && *dy == 0) return {};
    } else if (e.coords && e.coords->window_x && e.coords->window_y) {
      std::optional<Dimensions> size;
      const auto cw = int_member(e, "client_width");
      const auto ch = int_member(e, "client_height");
      if (cw && ch) {
        size = Dimensions{static_cast<double>(*cw), static_cast<double>(*ch)};
      } else if (w.guard) {
        if (auto rect = window_guard::window_rect(plat_, *w.guard))
          size = Dimensions{static_cast<double>(rect->right) - rect->left,
                            static_cast<double>(rect->bottom) - rect->top};
        else if (settings_.window_rect_start)
          size =
              Dimensions{settings_.window_rect_start->width, settings_.window_rect_start->height};
      } else if (settings_.window_rect_start) {
        size = Dimensions{settings_.window_rect_start->width, settings_.window_rect_start->height};
      }
      if (size && size->first > 0 && size->second > 0) {
        const auto cx = round_i32(*e.coords->window_x - size->first * 0.5);
        const auto cy = round_i32(*e.coords->window_y - size->second * 0.5);
        const auto bx = round_i32(size->first * 0.2);
        const auto by = round_i32(size->second * 0.2);
        if (!(cx == 0 && cy == 0) && std::abs(static_cast<std::int64_t>(cx)) <= bx &&
            std::abs(static_cast<std::int64_t>(cy)) <= by) {
          dx = cx;
          dy = cy;
        }
      }
    }
    const Json window = window_arg({&w.guard}, {&w.info}, {&w.pair});
    std::optional<std::string> earlier_code;
    if (dx && dy) {
      const auto r = invoke_with_active_modifiers(
          *executor_, step, "mouse_move",
          Json{{"window", window}, {"dx", *dx}, {"dy", *dy}, {"relative", true}}, pass.held);
      if (r.success) return {StepOutcome{"executed", std::nullopt}};
      earlier_code = r.error_code;
    }
    const auto point = resolve_drag_coords(plat_, e, settings_.window_rect_start, w.guard, w.info);
    if (!point) return {StepOutcome{"skipped", earlier_code.value_or("missing_coords")}};
    const auto& sid = request_.session_id;
    log_replay_move_invoke(sid, run_id_, index, point->x, point->y, window);
    const auto r = invoke_with_active_modifiers(
        *executor_, step, "mouse_move", Json{{"window", window}, {"x", point->x}, {"y", point->y}},
        pass.held);
    log_replay_move_result(sid, run_id_, index, r.success, r.error_code, r.data);
    return {from_result(r)};
  }

  ActionResult pending_click(std::size_t index, const RecordedEvent& e, const EventWindow& w,
                             PassState& pass) {
    PendingMouseDown down = std::move(*pass.pending);
    pass.pending.reset();
    const auto step = "replay-" + std::to_string(index);
    const std::string button = down.event.button ? *down.event.button : e.button.value_or("left");
    const auto& start_rect = settings_.window_rect_start;
    const auto& down_or_click_guard = down.guard ? down.guard : w.guard;
    const auto& click_or_down_guard = w.guard ? w.guard : down.guard;
    if (!down.moves.empty()) {
      const auto from =
          resolve_drag_coords(plat_, down.event, start_rect, down_or_click_guard, down.info);
      const auto to = resolve_drag_coords(plat_, e, start_rect, click_or_down_guard, w.info);
      if (!from || !to) return {StepOutcome{"skipped", "missing_coords"}};
      Json points = Json::array();
      ScreenPoint32 prev = *from;
      auto keep = [&](const ScreenPoint32& p) {
        if (p == prev) return;
        points.push_back({{"x", p.x}, {"y", p.y}});
        prev = p;
      };
      for (const auto& m : down.moves)
        if (auto p = resolve_click_coords(plat_, m, start_rect, down_or_click_guard)) keep(*p);
      keep(*to);
      const Json window =
          window_arg({&click_or_down_guard}, {&w.info, &down.info}, {&w.pair, &down.pair});
      if (stop_.load()) return {std::nullopt, true};
      const auto r = invoke_with_active_modifiers(*executor_, step, "mouse_drag",
                                                  Json{{"window", window},
                                                       {"from_x", from->x},
                                                       {"from_y", from->y},
                                                       {"to_x", to->x},
                                                       {"to_y", to->y},
                                                       {"points", std::move(points)},
                                                       {"button", button}},
                                                  pass.held);
      return {from_result(r)};
    }
    auto point = resolve_click_coords(plat_, e, start_rect, w.guard);
    if (!point)
      point = resolve_drag_coords(plat_, down.event, start_rect, down_or_click_guard, down.info);
    if (!point) return {StepOutcome{"skipped", "missing_coords"}};
    const Json window =
        window_arg({&w.guard, &down_or_click_guard}, {&w.info, &down.info}, {&w.pair, &down.pair});
    if (stop_.load()) return {std::nullopt, true};
    const auto r = invoke_with_active_modifiers(
        *executor_, step, "click",
        Json{{"window", window}, {"x", point->x}, {"y", point->y}, {"button", button}}, pass.held);
    return {from_result(r)};
  }

  ActionResult lone_click(std::size_t index, const RecordedEvent& e, const EventWindow& w,
                          PassState& pass) {
    const auto step = "replay-" + std::to_string(index);
    const auto point = resolve_click_coords(plat_, e, settings_.window_rect_start, w.guard);
    if (!point) return {StepOutcome{"skipped", "missing_coords"}};
    const Json window = window_arg({&w.guard}, {&w.info}, {&w.pair});
    if (stop_.load()) return {std::nullopt, true};
    const auto r = invoke_with_active_modifiers(*executor_, step, "click",
                                                Json{{"window", window},
                                                     {"x", point->x},
                                                     {"y", point->y},
                                                     {"button", e.button.value_or("left")}},
                                                pass.held);
    if (stop_.load()) return {std::nullopt, true};
    return {from_result(r)};
  }

  framework::AppHandle& app_;
  platform::Platform& plat_;
  const ReplayOptions& options_;
  const RecordingReplayRequest& request_;
  std::uint64_t run_id_;
  const std::atomic<bool>& stop_;
  ReplaySettings settings_;
  std::unique_ptr<tools::ToolExecutor> executor_;
  std::optional<std::string> last_focus_key_;
  std::optional<WindowPair> last_focused_window_;
  std::optional<std::string> failed_code_;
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

void run_recording_replay(framework::AppHandle& app, platform::Platform& plat,
                          const ReplayOptions& options, const RecordingReplayRequest& request,
                          std::uint64_t run_id, const std::atomic<bool>& stop,
                          std::atomic<bool>& emitted) {
  Replay(app, plat, options, request, run_id, stop).run(emitted);
}

std::expected<std::uint64_t, std::string> RecorderManager::start_replay(
    framework::AppHandle& app, RecordingReplayRequest request) {
  auto l = lock();
  if (!std::holds_alternative<Idle>(l->state))
    return std::unexpected(std::string("recording already active"));
  const auto run_id = NEXT_RECORDING_REPLAY_RUN_ID.fetch_add(1);
  Replaying replaying;
  replaying.run_id = run_id;
  auto stop = replaying.stop_flag;
  auto emitted = std::make_shared<std::atomic<bool>>(false);
  l->state = replaying;
  ReplayOptions options = shared_->env.replay;
  if (!options.make_executor)
    options.make_executor = [plat = plat_shared()](std::string sid, std::uint64_t rid) {
      return std::make_unique<tools::ToolExecutor>(std::move(sid), rid, plat);
    };
  spawn([self = *this, app = &app, request = std::move(request), run_id, stop, emitted,
         options = std::move(options)]() {
    run_recording_replay(*app, self.plat(), options, request, run_id, *stop, *emitted);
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
  return {};
}

}  // namespace recording
