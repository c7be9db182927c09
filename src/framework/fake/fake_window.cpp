#include "framework/fake/fake_window.h"

#include <algorithm>

#include "framework/fake/fake_app.h"

namespace framework::fake {

std::optional<std::string> FakeWindow::record(const std::string& op) {
  // Called with mu_ held.
  ops_.push_back(op);
  const std::string word = op.substr(0, op.find(' '));
  std::optional<std::string> error;
  if (destroyed_) {
    error = "window destroyed: " + label_;
  } else if (auto it = failures_.find(word); it != failures_.end()) {
    error = it->second;
  } else {
    error = app_.window_op_failure(word);
  }
  app_.note_window_op(label_, word, error.has_value());
  return error;
}

Result<void> FakeWindow::apply(const std::string& op, const std::function<void()>& change) {
  std::lock_guard lock(mu_);
  if (auto error = record(op)) return std::unexpected(*error);
  change();
  return {};
}

namespace {

std::string flag(bool value) { return value ? "true" : "false"; }

std::string rgba_text(Rgba c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
         std::to_string(c.a);
}

}  // namespace

Result<void> FakeWindow::minimize() {
  return apply("minimize", [&] {
    minimized_ = true;
    focused_ = false;
  });
}
Result<void> FakeWindow::set_title(std::string_view title) {
  return apply("set_title " + std::string(title), [&] { attributes_.title = std::string(title); });
}
Result<void> FakeWindow::set_focusable(bool v) {
  return apply("set_focusable " + flag(v), [&] { focusable_ = v; });
}
Result<void> FakeWindow::set_ignore_cursor_events(bool v) {
  return apply("set_ignore_cursor_events " + flag(v), [&] { ignore_cursor_ = v; });
}
Result<void> FakeWindow::set_decorations(bool v) {
  return apply("set_decorations " + flag(v), [&] { decorations_ = v; });
}
Result<void> FakeWindow::set_shadow(bool v) {
  return apply("set_shadow " + flag(v), [&] { shadow_ = v; });
}
Result<void> FakeWindow::set_always_on_top(bool v) {
  return apply("set_always_on_top " + flag(v), [&] { always_on_top_ = v; });
}
Result<void> FakeWindow::set_fullscreen(bool v) {
  return apply("set_fullscreen " + flag(v), [&] { fullscreen_ = v; });
}
Result<void> FakeWindow::set_maximizable(bool v) {
  return apply("set_maximizable " + flag(v), [&] { maximizable_ = v; });
}
Result<void> FakeWindow::set_background_color(Rgba c) {
  return apply("set_background_color " + rgba_text(c), [&] { background_ = c; });
}
Result<void> FakeWindow::set_webview_background_color(Rgba c) {
  return apply("set_webview_background_color " + rgba_text(c), [&] { webview_background_ = c; });
}
Result<void> FakeWindow::set_position(PhysicalPosition p) {
  return apply("set_position " + std::to_string(p.x) + "," + std::to_string(p.y),
               [&] { position_ = p; });
}
Result<void> FakeWindow::set_size(PhysicalSize z) {
  return apply("set_size " + std::to_string(z.width) + "x" + std::to_string(z.height), [&] {
    outer_size_ = z;
    inner_size_ = z;
  });
}
Result<std::optional<Monitor>> FakeWindow::current_monitor() {
  auto monitor = app_.monitor_of(label_);
  std::lock_guard lock(mu_);
  if (auto error = record("current_monitor")) return std::unexpected(*error);
  return monitor;
}
Result<std::optional<Monitor>> FakeWindow::primary_monitor() {
  auto monitor = app_.primary();
  std::lock_guard lock(mu_);
  if (auto error = record("primary_monitor")) return std::unexpected(*error);
  return monitor;
}
Result<PhysicalPosition> FakeWindow::outer_position() {
  std::lock_guard lock(mu_);
  if (auto error = record("outer_position")) return std::unexpected(*error);
  return position_;
}
Result<PhysicalSize> FakeWindow::outer_size() {
  std::lock_guard lock(mu_);
  if (auto error = record("outer_size")) return std::unexpected(*error);
  return outer_size_;
}
Result<PhysicalSize> FakeWindow::inner_size() {
  std::lock_guard lock(mu_);
  if (auto error = record("inner_size")) return std::unexpected(*error);
  return inner_size_;
}
Result<bool> FakeWindow::is_minimized() {
  std::lock_guard lock(mu_);
  if (auto error = record("is_minimized")) return std::unexpected(*error);
  return minimized_;
}
void FakeWindow::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(mu_);
  record("on_window_event");
  handler_ = std::move(handler);
}

void FakeWindow::apply_attributes(const WindowAttributes& a) {
  std::lock_guard lock(mu_);
  attributes_ = a;
  visible_ = a.visible;
  focusable_ = a.focusable;
  decorations_ = a.decorations;
  shadow_ = a.shadow;
  always_on_top_ = a.always_on_top;
  skip_taskbar_ = a.skip_taskbar;
  inner_size_ = {static_cast<std::uint32_t>(a.width), static_cast<std::uint32_t>(a.height)};
  outer_size_ = inner_size_;
  if (a.background_color) {
    background_ = webview_background_ = a.background_color;
  } else if (a.transparent) {
    background_ = webview_background_ = kTransparent;
  }
}

WindowState FakeWindow::state() const {
  std::lock_guard lock(mu_);
  WindowState s;
  s.attributes = attributes_;
  s.visible = visible_;
  s.minimized = minimized_;
  s.focused = focused_;
  s.focusable = focusable_;
  s.ignore_cursor_events = ignore_cursor_;
  s.skip_taskbar = skip_taskbar_;
  s.decorations = decorations_;
  s.shadow = shadow_;
  s.always_on_top = always_on_top_;
  s.fullscreen = fullscreen_;
  s.maximizable = maximizable_;
  s.background = background_;
  s.webview_background = webview_background_;
  s.position = position_;
  s.outer_size = outer_size_;
  s.inner_size = inner_size_;
  s.destroyed = destroyed_;
  return s;
}

void FakeWindow::fire(WindowEvent event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  if (handler) handler(event);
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
  focused_ = focusable_;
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
