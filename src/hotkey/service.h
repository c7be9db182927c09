// The hotkey service: everything the four global hotkeys keep while the application runs,
// in one object that the shell owns. It holds the mouse bindings in force, capture mode, the
// mouse listener, the queues keyboard presses are handled on, the registration failures the
// pages have not collected yet and the window hotkey events go through.
//
// Its threads are its own: the keyboard queues start with the first press, the mouse
// listener (tap, worker, long-press checks) on the first pass that needs it, a capture-mode
// watch with each switch-on. stop() ends them in a fixed order (keyboard queues, then the
// mouse listener, then the capture-mode watch) and waits for each; the destructor stops.
// Once stopped, the service handles no press and starts no thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/task_queue.h"
#include "framework/window.h"
#include "hotkey/capture_mode.h"
#include "hotkey/mouse_binding.h"
#include "hotkey/mouse_listener.h"
#include "hotkey/registration.h"
#include "hotkey/types.h"

namespace hotkey {

class HotkeyService {
 public:
  struct Options {
    // How long the mouse listener's start is waited for.
    std::chrono::milliseconds listener_start_timeout{500};
    // How long capture mode lasts, and how often its window is looked for.
    std::chrono::milliseconds capture_limit = kCaptureModeLimit;
    std::chrono::milliseconds capture_poll{250};
  };

  HotkeyService();
  explicit HotkeyService(Options options);
  ~HotkeyService();
  HotkeyService(const HotkeyService&) = delete;
  HotkeyService& operator=(const HotkeyService&) = delete;

  // Ends every thread of the service, in order, and waits for them. Idempotent.
  void stop();
  bool stopped() const { return stopped_.load(); }

  MouseBindings& bindings() { return bindings_; }
  MouseListener& mouse_listener() { return listener_; }
  CaptureMode& capture_mode() { return capture_; }

  // ---- registration ----
  // Start-up: registers the hotkeys of the live settings and reports every failure.
  void register_hotkeys(const HotkeyContext& ctx);
  // One registration pass; answers the failures (keyboard ones in action order, then those
  // of the mouse listener). Reports nothing itself.
  std::vector<RegisterError> register_hotkeys_with_config(const HotkeyContext& ctx,
                                                          const HotkeyConfig& hotkeys);
  // Re-binds after the live settings changed from `previous`. Fails with "failed to apply
  // hotkeys: {hotkey} ({reason})" when a changed hotkey could not be registered and the
  // previous set was restored, or "failed to apply hotkeys and rollback failed: ..." when
  // that failed too.
  std::expected<void, std::string> rebind_hotkeys(const HotkeyContext& ctx,
                                                  const HotkeyConfig& previous);
  // Stores a failure, then sends "hotkey-register-failed" {hotkey, reason} to every window.
  void emit_hotkey_register_failed(framework::AppHandle& app, std::string_view hotkey,
                                   std::string_view reason);
  // Hands over every stored failure, oldest first, and empties the list.
  std::vector<HotkeyRegisterFailedPayload> take_hotkey_register_failures();
  // Blocks until every keyboard press and release received so far has been handled (its
  // action included).
  void wait_for_keyboard_actions();

  // ---- actions ----
  // Runs one action; `text` is the configured text of the shortcut or binding that fired.
  // While capture mode is on, only reports it (panic still stops what runs).
  void dispatch_hotkey_action(const HotkeyContext& ctx, HotkeyAction action, std::string_view text);
  // The window hotkey events go through: the main window when it exists, else null.
  std::shared_ptr<framework::Window> resolve_hotkey_window(const HotkeyContext& ctx) const;
  // Sends one "hotkey-capture-input" {hotkey: text}.
  void emit_hotkey_capture_input(const HotkeyContext& ctx, std::string_view text) const;
  // Records the main window as the hotkey window; answers its label.
  void set_active_window();
  std::string active_window_label() const;

  // ---- capture mode ----
  bool capture_mode_enabled() const { return capture_.enabled(); }
  // The command set_hotkey_capture_mode (see capture_mode.h).
  void set_hotkey_capture_mode(const HotkeyContext& ctx, bool enabled) {
    capture_.set(ctx, enabled);
  }

 private:
  framework::Result<void> register_keyboard(const HotkeyContext& ctx, HotkeyAction action,
                                            std::string_view text, PressLatch latch);
  framework::Result<void> emit_via_hotkey_window(const HotkeyContext& ctx, std::string_view event,
                                                 const framework::Json& payload) const;
  void start_stop(const HotkeyContext& ctx);
  void toggle_window(const HotkeyContext& ctx);

  std::atomic<bool> stopped_{false};
  std::mutex stop_mu_;

  // Start/stop actions follow one another: a second press waits until the first has sent.
  std::mutex toggle_mu_;
  mutable std::mutex active_mu_;
  std::string active_label_;

  std::mutex failures_mu_;
  std::vector<HotkeyRegisterFailedPayload> failures_;

  // The presses and releases of one hotkey are handled in the order they happened, off the
  // shortcut facility's thread; each action has its own queue, so one slow action (a
  // start/stop waiting for the previous one) never holds up another. Each is serial (one
  // thread) and runs what is still queued when it stops. Shared with the registered
  // handlers, which may outlive the service: once it stops they post nothing.
  using KeyboardQueues = std::array<base::TaskQueue, 4>;
  std::shared_ptr<KeyboardQueues> keyboard_queues_;

  MouseBindings bindings_;
  MouseListener listener_;
  CaptureMode capture_;
};

}  // namespace hotkey
