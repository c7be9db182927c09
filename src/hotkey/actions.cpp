#include "hotkey/actions.h"

#include <iostream>
#include <mutex>
#include <variant>

#include "hotkey/service.h"
#include "json/json.h"
#include "logger/events.h"
#include "runtime/commands.h"
#include "runtime/flags.h"
#include "safety/stop_reason.h"

namespace hotkey {

namespace {

// Whether a replay runs whose stop has not been asked for; its run id.
std::optional<std::uint64_t> live_replay(const recording::RecorderManager& recorder) {
  auto inner = recorder.lock();
  if (auto* replaying = std::get_if<recording::Replaying>(&inner->state)) {
    if (!replaying->stop_source->stop_requested()) return replaying->run_id;
  }
  return std::nullopt;
}

}  // namespace

framework::Json RunState::to_json() const {
  framework::Json j = framework::Json::object();
  j["clicking"] = clicking;
  j["clickRunId"] = click_run_id;
  j["runtime"] = runtime;
  j["recorder"] = recorder;
  j["recordingSessionId"] =
      recording_session_id ? framework::Json(*recording_session_id) : framework::Json();
  j["recordingRunId"] = recording_run_id ? framework::Json(*recording_run_id) : framework::Json();
  j["recordingStartedAt"] =
      recording_started_at ? framework::Json(*recording_started_at) : framework::Json();
  j["replayRunId"] = replay_run_id ? framework::Json(*replay_run_id) : framework::Json();
  return j;
}

RunState read_run_state(const HotkeyContext& ctx) {
  RunState state;
  state.clicking = ctx.controller.status() == click_engine::ClickStatus::Running;
  if (state.clicking) state.click_run_id = ctx.controller.current_run_id();
  state.runtime = runtime::unstopped_runs() > 0;
  auto inner = ctx.recorder.lock();
  if (auto* recording = std::get_if<recording::Recording>(&inner->state)) {
    if (!recording->stop_flag->load()) {
      state.recorder = "Recording";
      state.recording_session_id = recording->session.session_id;
      state.recording_run_id = recording->session.run_id;
      state.recording_started_at = recording->session.started_at;
    }
  } else if (auto* replaying = std::get_if<recording::Replaying>(&inner->state)) {
    if (!replaying->stop_source->stop_requested()) {
      state.recorder = "Replaying";
      state.replay_run_id = replaying->run_id;
    }
  }
  return state;
}

StoppedRuns stop_active_runs(const HotkeyContext& ctx, bool include_recording,
                             std::string_view reason) {
  StoppedRuns stopped;
  const bool panic = reason == "panic_hotkey";
  // The click loop and the replay post input: they go first.
  click_controller::ClickController controller = ctx.controller;
  recording::RecorderManager recorder = ctx.recorder;  // copies share the one recorder
  if (controller.status() == click_engine::ClickStatus::Running) {
    const auto why = panic ? std::optional(safety::SafetyStopReason::PanicTriggered) : std::nullopt;
    if (controller.stop(why)) stopped.kinds.emplace_back("click");
  }
  if (live_replay(recorder) && recorder.stop_replay()) stopped.kinds.emplace_back("replay");
  if (runtime::unstopped_runs() > 0) {
    runtime::stop_runtime_task(reason);
    stopped.kinds.emplace_back("runtime");
  }
  if (include_recording) {
    bool recording = false;
    {
      auto inner = recorder.lock();
      if (auto* r = std::get_if<recording::Recording>(&inner->state))
        recording = !r->stop_flag->load();
    }
    if (recording) {
      auto result = recorder.stop_recording_with_reason(*ctx.app, "completed", reason, std::nullopt,
                                                        std::nullopt);
      if (result) {
        stopped.kinds.emplace_back("recording");
        stopped.recording_result = framework::Json::parse(pavro::json::to_text(*result));
      }
    }
  }
  if (!stopped.empty()) {
    std::string list;
    for (const auto& kind : stopped.kinds) list += (list.empty() ? "" : ", ") + kind;
    std::cerr << "[Backend] " << (panic ? "panic" : "start/stop") << " hotkey stopped: " << list
              << std::endl;
  }
  return stopped;
}

void emit_run_state(const HotkeyContext& ctx, std::string_view reason, const StoppedRuns& stopped) {
  framework::Json payload = framework::Json::object();
  payload["reason"] = reason;
  payload["stopped"] = stopped.kinds;
  payload["state"] = read_run_state(ctx).to_json();
  payload["recordingResult"] = stopped.recording_result.value_or(framework::Json());
  (void)ctx.app->emit("run-state", payload);
}

void run_panic(const HotkeyContext& ctx, std::string_view text) {
  click_controller::ClickController controller = ctx.controller;
  const std::uint64_t run_id = controller.current_run_id();
  if (run_id != 0)
    logger::log_panic_triggered(run_id);
  else
    logger::log_panic_triggered_idle();
  (void)controller.stop(safety::SafetyStopReason::PanicTriggered);
  StatusPayload status;
  status.status = std::string(click_engine::name(controller.status()));
  if (auto reason = controller.stop_reason()) status.reason = std::string(safety::text(*reason));
  (void)ctx.app->emit("status-changed", status.to_json());
  // Every other kind of run ends too: a replay, a find-and-click task, a recording.
  StoppedRuns stopped = stop_active_runs(ctx, true, "panic_hotkey");
  if (!stopped.empty()) emit_run_state(ctx, "panic_hotkey", stopped);
  std::cout << "Panic hotkey triggered (" << text << "), requested immediate stop" << std::endl;
}

// Sends through the hotkey window when there is one, else through the application.
framework::Result<void> HotkeyService::emit_via_hotkey_window(
    const HotkeyContext& ctx, std::string_view event, const framework::Json& payload) const {
  if (auto window = resolve_hotkey_window(ctx)) return window->emit(event, payload);
  return ctx.app->emit(event, payload);
}

void HotkeyService::toggle_window(const HotkeyContext& ctx) {
  if (ctx.recorder.is_busy()) return;
  auto window = ctx.app->get_window(kMainWindowLabel);
  if (!window) return;
  // A minimised window is mapped but not on screen: the press brings it back, as it does a
  // hidden one, rather than hiding it for good.
  const bool shown =
      window->is_visible().value_or(false) && !window->is_minimized().value_or(false);
  if (shown) {
    (void)window->set_skip_taskbar(true);
    (void)window->hide();
    return;
  }
  (void)framework::bring_back(*window);
  set_active_window();
}

// The start/stop hotkey stops what runs; with nothing to stop it asks the page to start its
// skill (or to end its recording).
void HotkeyService::start_stop(const HotkeyContext& ctx) {
  std::lock_guard lock(toggle_mu_);
  StoppedRuns stopped = stop_active_runs(ctx, false, "hotkey");
  if (!stopped.empty()) {
    emit_run_state(ctx, "hotkey", stopped);
    return;
  }
  auto sent =
      emit_via_hotkey_window(ctx, "hotkey-apply-and-toggle",
                             HotkeyTogglePayload{true, std::string(kMainWindowLabel)}.to_json());
  if (!sent) std::cerr << "Hotkey trigger (F8) failed to emit: " << sent.error() << std::endl;
}

void HotkeyService::dispatch_hotkey_action(const HotkeyContext& ctx, HotkeyAction action,
                                           std::string_view text) {
  if (capture_mode_enabled()) {
    emit_hotkey_capture_input(ctx, text);
    // Capturing the panic combination must not take away the way to stop a click run.
    if (action == HotkeyAction::Panic &&
        (ctx.controller.current_run_id() != 0 || read_run_state(ctx).any()))
      run_panic(ctx, text);
    return;
  }
  switch (action) {
    case HotkeyAction::StartStop:
      start_stop(ctx);
      break;
    case HotkeyAction::Panic:
      run_panic(ctx, text);
      break;
    case HotkeyAction::RecordNew: {
      auto sent = emit_via_hotkey_window(
          ctx, "hotkey-record-new",
          HotkeyTogglePayload{false, std::string(kMainWindowLabel)}.to_json());
      if (!sent)
        std::cerr << "Hotkey trigger (record new) failed to emit: " << sent.error() << std::endl;
      break;
    }
    case HotkeyAction::ToggleWindow:
      toggle_window(ctx);
      break;
  }
}

std::shared_ptr<framework::Window> HotkeyService::resolve_hotkey_window(
    const HotkeyContext& ctx) const {
  if (auto window = ctx.app->get_window(kMainWindowLabel)) {
    if (window->is_focused().value_or(false)) return window;
  }
  return ctx.app->get_window(active_window_label());
}

void HotkeyService::emit_hotkey_capture_input(const HotkeyContext& ctx,
                                              std::string_view text) const {
  auto sent = emit_via_hotkey_window(ctx, "hotkey-capture-input",
                                     HotkeyCapturePayload{std::string(text)}.to_json());
  if (!sent) std::cerr << "Hotkey capture emit failed: " << sent.error() << std::endl;
}

void HotkeyService::set_active_window() {
  std::lock_guard lock(active_mu_);
  active_label_ = std::string(kMainWindowLabel);
}

std::string HotkeyService::active_window_label() const {
  std::lock_guard lock(active_mu_);
  return active_label_;
}

}  // namespace hotkey
