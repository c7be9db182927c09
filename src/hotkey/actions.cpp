#include "hotkey/actions.h"

#include <iostream>
#include <mutex>

#include "hotkey/capture_mode.h"
#include "logger/events.h"
#include "safety/stop_reason.h"

namespace hotkey {

namespace {

struct ActiveWindow {
  std::mutex mu;
  std::string label{kMainWindowLabel};
};

ActiveWindow& active_window() {
  static ActiveWindow* w = new ActiveWindow;
  return *w;
}

// Start/stop actions follow one another: a second press waits until the first has sent.
std::mutex& toggle_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Sends through the hotkey window when there is one, else through the application.
framework::Result<void> emit_via_hotkey_window(const HotkeyContext& ctx, std::string_view event,
                                               const framework::Json& payload) {
  if (auto window = resolve_hotkey_window(ctx)) return window->emit(event, payload);
  return ctx.app->emit(event, payload);
}

void toggle_window(const HotkeyContext& ctx) {
  if (ctx.recorder.is_busy()) return;
  auto window = ctx.app->get_window(kMainWindowLabel);
  if (!window) return;
  const bool visible = window->is_visible().value_or(false);
  if (visible) {
    (void)window->set_skip_taskbar(true);
    (void)window->hide();
    return;
  }
  (void)window->set_skip_taskbar(false);
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  set_active_window();
}

}  // namespace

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
  std::cout << "Panic hotkey triggered (" << text << "), requested immediate stop" << std::endl;
}

void dispatch_hotkey_action(const HotkeyContext& ctx, HotkeyAction action, std::string_view text) {
  if (capture_mode_enabled()) {
    emit_hotkey_capture_input(ctx, text);
    // Capturing the panic combination must not take away the way to stop a click run.
    if (action == HotkeyAction::Panic && ctx.controller.current_run_id() != 0) run_panic(ctx, text);
    return;
  }
  switch (action) {
    case HotkeyAction::StartStop: {
      std::lock_guard lock(toggle_lock());
      auto sent = emit_via_hotkey_window(
          ctx, "hotkey-apply-and-toggle",
          HotkeyTogglePayload{true, std::string(kMainWindowLabel)}.to_json());
      if (!sent) std::cerr << "Hotkey trigger (F8) failed to emit: " << sent.error() << std::endl;
      break;
    }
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

std::shared_ptr<framework::Window> resolve_hotkey_window(const HotkeyContext& ctx) {
  if (auto window = ctx.app->get_window(kMainWindowLabel)) {
    if (window->is_focused().value_or(false)) return window;
  }
  return ctx.app->get_window(active_window_label());
}

void emit_hotkey_capture_input(const HotkeyContext& ctx, std::string_view text) {
  auto sent = emit_via_hotkey_window(ctx, "hotkey-capture-input",
                                     HotkeyCapturePayload{std::string(text)}.to_json());
  if (!sent) std::cerr << "Hotkey capture emit failed: " << sent.error() << std::endl;
}

void set_active_window() {
  auto& w = active_window();
  std::lock_guard lock(w.mu);
  w.label = std::string(kMainWindowLabel);
}

std::string active_window_label() {
  auto& w = active_window();
  std::lock_guard lock(w.mu);
  return w.label;
}

}  // namespace hotkey
