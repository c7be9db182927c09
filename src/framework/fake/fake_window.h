// In-memory windows and global shortcuts for tests of code that uses the framework seam.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/global_shortcuts.h"
#include "framework/window.h"

namespace framework::fake {

class FakeApp;

// What a fake window currently is, as its operations left it.
struct WindowState {
  WindowAttributes attributes;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool focusable = true;
  bool ignore_cursor_events = false;
  bool skip_taskbar = false;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool fullscreen = false;
  bool maximizable = true;
  std::optional<Rgba> background;
  std::optional<Rgba> webview_background;
  PhysicalPosition position;
  PhysicalSize outer_size;
  PhysicalSize inner_size;
  bool destroyed = false;
};

// A window with a visible, focused, minimised and skip-taskbar state. Every operation is
// logged as text ("show", "hide", "unminimize", "set_focus", "set_skip_taskbar true",
// "is_visible", "is_focused", "emit <event>") and can be made to fail by that first word.
class FakeWindow final : public Window {
 public:
  FakeWindow(FakeApp& app, std::string label) : app_(app), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> set_skip_taskbar(bool skip) override;
  Result<void> minimize() override;
  Result<void> set_title(std::string_view title) override;
  Result<void> set_focusable(bool focusable) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<void> set_decorations(bool decorations) override;
  Result<void> set_shadow(bool shadow) override;
  Result<void> set_always_on_top(bool on_top) override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_maximizable(bool maximizable) override;
  Result<void> set_background_color(Rgba color) override;
  Result<void> set_webview_background_color(Rgba color) override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalSize> inner_size() override;
  Result<bool> is_minimized() override;
  void on_window_event(WindowEventHandler handler) override;

  // ---- steering and inspection ----
  // Takes the attributes a window is made with.
  void apply_attributes(const WindowAttributes& attributes);
  WindowState state() const;
  // Sends `event` to the window's handler, as the toolkit would.
  void fire(WindowEvent event);
  void fail(const std::string& op, std::string message);
  void succeed(const std::string& op);
  void set_visible(bool visible);
  void set_focused(bool focused);
  void set_minimized(bool minimized);
  bool visible() const;
  bool focused() const;
  bool minimized() const;
  bool skip_taskbar() const;
  bool destroyed() const;
  std::vector<std::string> ops() const;
  void clear_ops();

 private:
  friend class FakeApp;
  // Logs `op`; answers the failure set for its first word (on this window or on every
  // window, FakeApp::fail_window_op), or "window destroyed".
  std::optional<std::string> record(const std::string& op);
  // Records `op`, then runs `change` unless it failed.
  Result<void> apply(const std::string& op, const std::function<void()>& change);

  FakeApp& app_;
  const std::string label_;
  mutable std::mutex mu_;
  bool visible_ = true;
  bool focused_ = false;
  bool minimized_ = false;
  bool skip_taskbar_ = false;
  bool destroyed_ = false;
  std::vector<std::string> ops_;
  std::map<std::string, std::string> failures_;
  WindowAttributes attributes_;
  bool focusable_ = true;
  bool ignore_cursor_ = false;
  bool decorations_ = true;
  bool shadow_ = true;
  bool always_on_top_ = false;
  bool fullscreen_ = false;
  bool maximizable_ = true;
  std::optional<Rgba> background_;
  std::optional<Rgba> webview_background_;
  PhysicalPosition position_;
  PhysicalSize outer_size_;
  PhysicalSize inner_size_;
  WindowEventHandler handler_;
};

// Shortcuts parsed as the real facility parses them and kept in memory. A test presses and
// releases them by text (any spelling of the same combination) on its own thread, and can
// make a combination count as held by another program.
class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  Result<void> register_shortcut(std::string_view text, ShortcutHandler handler) override;
  Result<void> unregister_all() override;

  // Registrations of this combination fail with "the shortcut is already taken by another
  // program". Answers false when `text` is no shortcut.
  bool refuse(std::string_view text, bool refused = true);
  // Calls the handler of the combination; answers whether one is registered.
  bool press(std::string_view text);
  bool release(std::string_view text);
  // The registered texts, in registration order.
  std::vector<std::string> registered() const;
  std::size_t unregister_all_calls() const;

 private:
  struct Entry {
    std::string text;
    Shortcut shortcut;
    ShortcutHandler handler;
  };
  bool deliver(std::string_view text, ShortcutState state);

  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::vector<Shortcut> refused_;
  std::size_t unregister_all_calls_ = 0;
};

}  // namespace framework::fake
