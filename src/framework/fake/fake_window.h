// In-memory windows and global shortcuts for tests of code that uses the framework seam.
#pragma once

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

  // ---- steering and inspection ----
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
  // Logs `op`; answers the failure set for its first word, or "window destroyed".
  std::optional<std::string> record(const std::string& op);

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
