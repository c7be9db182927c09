#include "framework/fake/fake_window.h"

#include <algorithm>

#include "framework/fake/fake_app.h"

namespace framework::fake {

std::optional<std::string> FakeWindow::record(const std::string& op) {
  // Called with mu_ held.
  ops_.push_back(op);
  if (destroyed_) return "window destroyed: " + label_;
  const std::string word = op.substr(0, op.find(' '));
  if (auto it = failures_.find(word); it != failures_.end()) return it->second;
  return std::nullopt;
}

Result<void> FakeWindow::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mu_);
    if (auto error = record("emit " + std::string(event))) return std::unexpected(*error);
  }
  return app_.emit_through_window(label_, event, payload);
}

Result<bool> FakeWindow::is_visible() {
  std::lock_guard lock(mu_);
  if (auto error = record("is_visible")) return std::unexpected(*error);
  return visible_;
}

Result<bool> FakeWindow::is_focused() {
  std::lock_guard lock(mu_);
  if (auto error = record("is_focused")) return std::unexpected(*error);
  return focused_;
}

Result<void> FakeWindow::show() {
  std::lock_guard lock(mu_);
  if (auto error = record("show")) return std::unexpected(*error);
  visible_ = true;
  return {};
}

Result<void> FakeWindow::hide() {
  std::lock_guard lock(mu_);
  if (auto error = record("hide")) return std::unexpected(*error);
  visible_ = false;
  focused_ = false;
  return {};
}

Result<void> FakeWindow::unminimize() {
  std::lock_guard lock(mu_);
  if (auto error = record("unminimize")) return std::unexpected(*error);
  minimized_ = false;
  return {};
}

Result<void> FakeWindow::set_focus() {
  std::lock_guard lock(mu_);
  if (auto error = record("set_focus")) return std::unexpected(*error);
  focused_ = true;
  return {};
}

Result<void> FakeWindow::set_skip_taskbar(bool skip) {
  std::lock_guard lock(mu_);
  if (auto error = record(std::string("set_skip_taskbar ") + (skip ? "true" : "false")))
    return std::unexpected(*error);
  skip_taskbar_ = skip;
  return {};
}

void FakeWindow::fail(const std::string& op, std::string message) {
  std::lock_guard lock(mu_);
  failures_[op] = std::move(message);
}

void FakeWindow::succeed(const std::string& op) {
  std::lock_guard lock(mu_);
  failures_.erase(op);
}

void FakeWindow::set_visible(bool visible) {
  std::lock_guard lock(mu_);
  visible_ = visible;
}

void FakeWindow::set_focused(bool focused) {
  std::lock_guard lock(mu_);
  focused_ = focused;
}

void FakeWindow::set_minimized(bool minimized) {
  std::lock_guard lock(mu_);
  minimized_ = minimized;
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

bool FakeWindow::focused() const {
  std::lock_guard lock(mu_);
  return focused_;
}

bool FakeWindow::minimized() const {
  std::lock_guard lock(mu_);
  return minimized_;
}

bool FakeWindow::skip_taskbar() const {
  std::lock_guard lock(mu_);
  return skip_taskbar_;
}

bool FakeWindow::destroyed() const {
  std::lock_guard lock(mu_);
  return destroyed_;
}

std::vector<std::string> FakeWindow::ops() const {
  std::lock_guard lock(mu_);
  return ops_;
}

void FakeWindow::clear_ops() {
  std::lock_guard lock(mu_);
  ops_.clear();
}

// ---------------------------------------------------------------------------------------

Result<void> FakeGlobalShortcuts::register_shortcut(std::string_view text,
                                                    ShortcutHandler handler) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return std::unexpected(shortcut.error());
  std::lock_guard lock(mu_);
  if (std::find(refused_.begin(), refused_.end(), *shortcut) != refused_.end())
    return std::unexpected(std::string("the shortcut is already taken by another program"));
  entries_.push_back(Entry{std::string(text), *shortcut, std::move(handler)});
  return {};
}

Result<void> FakeGlobalShortcuts::unregister_all() {
  std::lock_guard lock(mu_);
  entries_.clear();
  ++unregister_all_calls_;
  return {};
}

bool FakeGlobalShortcuts::refuse(std::string_view text, bool refused) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return false;
  std::lock_guard lock(mu_);
  std::erase(refused_, *shortcut);
  if (refused) refused_.push_back(*shortcut);
  return true;
}

bool FakeGlobalShortcuts::deliver(std::string_view text, ShortcutState state) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return false;
  ShortcutHandler handler;
  {
    std::lock_guard lock(mu_);
    for (const Entry& e : entries_)
      if (e.shortcut == *shortcut) handler = e.handler;
  }
  if (!handler) return false;
  handler(state);
  return true;
}

bool FakeGlobalShortcuts::press(std::string_view text) {
  return deliver(text, ShortcutState::Pressed);
}

bool FakeGlobalShortcuts::release(std::string_view text) {
  return deliver(text, ShortcutState::Released);
}

std::vector<std::string> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const Entry& e : entries_) out.push_back(e.text);
  return out;
}

std::size_t FakeGlobalShortcuts::unregister_all_calls() const {
  std::lock_guard lock(mu_);
  return unregister_all_calls_;
}

}  // namespace framework::fake
