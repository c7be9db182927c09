#include "recording/recorder_manager.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "recording/translate.h"
#include "trace/trace.h"

namespace recording {

namespace {

std::atomic<std::uint64_t> NEXT_RECORDING_RUN_ID{1'000'000};

std::uint64_t elapsed_ms(platform::Platform& p, platform::Instant since) {
  return platform::whole_millis(p.clock().now() - since);
}

Json rect_value(const std::optional<RecordingWindowRect>& r) {
  return r ? to_value(*r) : Json(nullptr);
}

std::string option_text(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : "None";
}

}  // namespace

RecorderManager::RecorderManager() : RecorderManager(RecorderEnvironment{}) {}

RecorderManager::RecorderManager(RecorderEnvironment env) : shared_(std::make_shared<Shared>()) {
  shared_->env = std::move(env);
}

platform::Platform& RecorderManager::plat() const {
  return shared_->env.platform ? *shared_->env.platform : platform::current();
}

std::shared_ptr<platform::Platform> RecorderManager::plat_shared() const {
  return shared_->env.platform ? shared_->env.platform : platform::current_shared();
}

void RecorderManager::spawn(std::move_only_function<void()> task) const {
  if (shared_->env.spawn) {
    shared_->env.spawn(std::move(task));
    return;
  }
  if (auto posted = shared_->tasks.post(std::move(task)); !posted)
    std::fprintf(stderr, "[recording] background task not started: %s\n", posted.error().c_str());
}

bool RecorderManager::end_recording_for_exit(framework::AppHandle& app) {
  shared_->exiting.store(true);
  bool recording = false;
  {
    auto l = lock();
    recording = std::holds_alternative<Recording>(l->state);
  }
  if (!recording) return false;
  return stop_recording_with_reason(app, "completed", "app_exit", std::nullopt, {}).has_value();
}

void RecorderManager::shutdown(framework::AppHandle& app) {
  (void)end_recording_for_exit(app);
  (void)stop_replay();
  shared_->tasks.stop(base::TaskQueue::Pending::run);  // waits for every task
}

bool RecorderManager::is_busy() const {
  std::lock_guard lock(shared_->mu);
  return !std::holds_alternative<Idle>(shared_->inner.state);
}

RecorderLock RecorderManager::lock() const {
  return RecorderLock(std::unique_lock(shared_->mu), shared_->inner);
}

std::expected<void, std::string> RecorderManager::push_event(framework::AppHandle& app,
                                                             RecordedEvent event) {
  auto l = lock();
  auto* rec = std::get_if<Recording>(&l->state);
  if (!rec) return std::unexpected(std::string("recording not active"));
  if (l->hook_driven) return {};
  append_event_locked(app, rec->session, std::move(event),
                      {l->hook_keyboard_events, l->hook_mouse_events});
  return {};
}

std::expected<RecordingSession, std::string> RecorderManager::start_recording_macos(
    framework::AppHandle& app, const StartRecordingOptions& options) {
  auto l = lock();
  if (!std::holds_alternative<Idle>(l->state))
    return std::unexpected(std::string("recording already active"));

  auto [tx, rx] = HookChannel::make();
  auto hook = start_global_hook(plat_shared(), std::move(tx), shared_->env.hook);
  if (!hook) return std::unexpected(hook.error());

  RecordingSession session;
  session.session_id = trace::new_uuid_v4();
  session.run_id = NEXT_RECORDING_RUN_ID.fetch_add(1);
  session.status = "recording";
  session.started_at = now_rfc3339();
  session.target_hwnd = options.target_hwnd;
  session.window_rect_start = options.window_rect_start;
  session.window_label = options.window_label;

  pavro::config::HotkeyConfig hotkeys =
      shared_->env.read_hotkeys ? shared_->env.read_hotkeys() : pavro::config::HotkeyConfig{};
  auto normalized = pavro::config::HotkeyConfig::normalize(hotkeys);
  const auto hk = normalized ? *normalized : pavro::config::HotkeyConfig::defaults();

  Recording rec;
  rec.session = session;
  rec.hook = std::shared_ptr<HookHandle>(std::move(*hook));
  rec.start_stop_hotkey = hk.start_stop;
  rec.record_hotkey = hk.record_new;
  rec.started = plat().clock().now();
  auto drained = rec.drained;
  l->state = std::move(rec);
  l->hook_keyboard_events = 0;
  l->hook_mouse_events = 0;
  l->hook_driven = true;

  Json payload = {{"session_id", session.session_id},
                  {"run_id", session.run_id},
                  {"started_at", session.started_at},
                  {"window_rect_start", rect_value(options.window_rect_start)},
                  {"window_label", options.window_label ? Json(*options.window_label) : Json()},
                  {"target_hwnd", options.target_hwnd ? Json(*options.target_hwnd) : Json()},
                  {"target_pid", nullptr}};
  emit_recording_trace(app, session.session_id, session.run_id, "recording.start", payload);

  spawn([self = *this, app = &app, rx = std::move(rx), drained]() mutable {
    consume(std::move(self), app, std::move(rx), std::move(drained));
  });
  return session;
}

void RecorderManager::consume(RecorderManager self, framework::AppHandle* app,
                              HookChannel::Receiver rx, std::shared_ptr<ConsumerDrained> drained) {
  struct SignalAtEnd {
    ConsumerDrained& d;
    ~SignalAtEnd() { d.signal(); }
  } at_end{*drained};
  while (auto message = rx.recv()) {
    if (const auto* installed = std::get_if<Installed>(&*message)) {
      if (installed->ok) continue;
      drained->signal();
      (void)self.stop_recording_with_reason(*app, "failed", "hook_failed", kHookFailed,
                                            std::nullopt);
      return;
    }
    if (std::holds_alternative<Stopped>(*message)) {
      drained->signal();  // the hook's last message: everything before it is stored
      continue;
    }
    if (const auto* error = std::get_if<HookError>(&*message)) {
      drained->signal();  // what came before the failure is stored; the stop need not wait
      (void)self.stop_recording_with_reason(*app, "failed", "hook_failed", error->code,
                                            std::nullopt);
      return;
    }
    if (!self.handle_message(*app, *message)) return;
  }
}

bool RecorderManager::handle_message(framework::AppHandle& app, const HookMessage& message) {
  auto l = lock();
  auto* rec = std::get_if<Recording>(&l->state);
  if (!rec) return false;
  if (rec->limit_reason) return true;  // bound reached: the rest is not kept
  const bool is_key = std::holds_alternative<Key>(message);
  const std::uint64_t seen = is_key ? ++l->hook_keyboard_events : ++l->hook_mouse_events;
  if (seen == 1)  // the first key and the first mouse message
    std::fprintf(stderr, "[recording][macos] first hook event seen: keyboard=%llu, mouse=%llu\n",
                 static_cast<unsigned long long>(l->hook_keyboard_events),
                 static_cast<unsigned long long>(l->hook_mouse_events));

  RecordedEvent event = build_recorded_event_from_macos_hook(plat(), message);
  if (matches_start_stop_hotkey_recorded_event_macos(event, rec->start_stop_hotkey) ||
      matches_start_stop_hotkey_recorded_event_macos(event, rec->record_hotkey))
    return true;
  if (event.data && event.data->is_object()) {
    const auto it = event.data->find("window_pid");
    if (it != event.data->end() && it->is_number_integer() && !it->is_number_float()) {
      const bool non_negative = it->is_number_unsigned() || it->get<std::int64_t>() >= 0;
      const auto own = static_cast<std::uint64_t>(::getpid());
      if (non_negative && it->get<std::uint64_t>() == own &&
          !(rec->session.target_pid && *rec->session.target_pid == own))
        return true;  // input to this program's own windows
    }
  }
  rec->event_bytes += approx_event_bytes(event);
  append_event_locked(app, rec->session, std::move(event),
                      {l->hook_keyboard_events, l->hook_mouse_events});
  const auto& limits = shared_->env.limits;
  if (rec->session.events.size() >= limits.max_events)
    reach_limit(app, l, "event_limit");
  else if (rec->event_bytes >= limits.max_bytes)
    reach_limit(app, l, "memory_limit");
  return true;
}

void RecorderManager::reach_limit(framework::AppHandle& app, RecorderLock& l, std::string reason) {
  auto& rec = std::get<Recording>(l->state);
  rec.limit_reason = reason;
  auto hook = std::move(rec.hook);
  const auto session_id = rec.session.session_id;
  const auto run_id = rec.session.run_id;
  const auto count = rec.session.events.size();
  std::fprintf(stderr, "[recording][macos] recording bound reached: reason=%s, events_count=%zu\n",
               reason.c_str(), count);
  Json payload = {
      {"session_id", session_id}, {"run_id", run_id}, {"reason", reason}, {"events_count", count}};
  emit_recording_trace(app, session_id, run_id, "recording.limit_reached", payload);
  // Stopping joins the tap thread, which never takes this lock; the consumer goes on
  // draining (and dropping) what is still queued.
  if (hook) hook->stop();
}

std::expected<RecordingResult, std::string> RecorderManager::stop_recording_with_reason(
    framework::AppHandle& app, std::string_view status, std::string_view stop_reason,
    std::optional<std::string_view> error_code, std::optional<std::string_view> source) {
  std::optional<std::uint64_t> cut;
  std::shared_ptr<HookHandle> hook;
  std::shared_ptr<ConsumerDrained> drained;
  {
    auto l = lock();
    auto* rec = std::get_if<Recording>(&l->state);
    if (!rec) return std::unexpected(std::string("recording not active"));
    if (source && *source == "toolbar") {
      const auto elapsed = elapsed_ms(plat(), rec->started);
      cut = elapsed < 150 ? 0 : elapsed - 150;
    }
    hook = std::move(rec->hook);
    drained = rec->drained;
  }
  if (hook) hook->stop();
  hook.reset();
  if (shared_->env.leave_recording_mode && !shared_->exiting.load())
    shared_->env.leave_recording_mode();
  // Let the consumer store the input still queued: at least 50 ms, and until it has taken
  // the hook's last message (bounded, so a stuck consumer cannot hold the stop).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (drained) (void)drained->wait_for(std::chrono::seconds(2));

  RecordingResult result;
  RecordingSession kept_session;
  {
    auto l = lock();
    auto* rec = std::get_if<Recording>(&l->state);
    if (!rec) return std::unexpected(std::string("recording not active"));
    if (rec->stop_flag->exchange(true))
      return std::unexpected(std::string("recording result already emitted"));
    const auto duration = elapsed_ms(plat(), rec->started);
    const auto ended_at = now_rfc3339();
    auto& events = rec->session.events;
    if (cut) {
      std::erase_if(events, [&](const RecordedEvent& e) {
        return e.time_ms >= *cut && (e.event_type == "mouse.click" ||
                                     e.event_type == "mouse.down" || e.event_type == "mouse.move");
      });
    }
    // A recording that reached its bound says so, whoever stops it.
    const bool limited = rec->limit_reason.has_value();
    rec->session.status = std::string(status);
    rec->session.ended_at = ended_at;
    rec->session.duration_ms = duration;
    result.session_id = rec->session.session_id;
    result.run_id = rec->session.run_id;
    result.status = std::string(status);
    result.stop_reason =
        limited && stop_reason == "user_stop" ? *rec->limit_reason : std::string(stop_reason);
    result.events_count = events.size();
    result.duration_ms = duration;
    result.ended_at = ended_at;
    result.events = std::move(events);
    kept_session = rec->session;
    kept_session.events.clear();  // they are the result's
    if (error_code) result.error_code = std::string(*error_code);
    result.hook_keyboard_events = l->hook_keyboard_events;
    result.hook_mouse_events = l->hook_mouse_events;
    l->state = Idle{};
  }

  if (shared_->env.keep_result) shared_->env.keep_result(kept_session, result);

  const auto kb = *result.hook_keyboard_events;
  const auto mouse = *result.hook_mouse_events;
  Json payload = {{"session_id", result.session_id},
                  {"run_id", result.run_id},
                  {"status", result.status},
                  {"stop_reason", result.stop_reason},
                  {"events_count", result.events_count},
                  {"duration_ms", result.duration_ms},
                  {"ended_at", result.ended_at},
                  {"error_code", result.error_code ? Json(*result.error_code) : Json()},
                  {"keyboard_hook_seen", kb > 0},
                  {"hook_keyboard_events", kb},
                  {"hook_mouse_events", mouse},
                  {"hook_keyboard_filtered", 0},
                  {"hook_mouse_filtered", 0},
                  {"hook_keyboard_installed", true},
                  {"hook_mouse_installed", true},
                  {"hook_keyboard_error", nullptr},
                  {"hook_mouse_error", nullptr}};
  emit_recording_trace(app, result.session_id, result.run_id, "recording.result", payload);
  std::fprintf(stderr,
               "[recording][macos] stop result: status=%s, reason=%s, events_count=%llu, "
               "hook_keyboard_events=%llu, hook_mouse_events=%llu, error_code=%s\n",
               result.status.c_str(), result.stop_reason.c_str(),
               static_cast<unsigned long long>(result.events_count),
               static_cast<unsigned long long>(kb), static_cast<unsigned long long>(mouse),
               option_text(result.error_code).c_str());
  return result;
}

}  // namespace recording
