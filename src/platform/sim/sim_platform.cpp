// Kept as one file: every facility of the simulated platform (posting, displays, windows,
// activation, capture, taps, clock) is a thin member of the one Impl over the one simulated
// desktop state and its lock; the file is mostly short forwarding functions, and splitting
// them would scatter one lock discipline across files.

#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <cmath>

#include <unistd.h>

#include "platform/backends.h"
#include "platform/sim/sim_impl.h"

namespace platform::sim {

using detail::State;

namespace {

std::size_t idx(Permission p) { return static_cast<std::size_t>(p); }

bool moves_pointer(EventType t) {
  switch (t) {
    case EventType::left_mouse_down:
    case EventType::left_mouse_up:
    case EventType::right_mouse_down:
    case EventType::right_mouse_up:
    case EventType::mouse_moved:
    case EventType::left_mouse_dragged:
    case EventType::right_mouse_dragged:
    case EventType::other_mouse_down:
    case EventType::other_mouse_up:
    case EventType::other_mouse_dragged:
      return true;
    default:
      return false;
  }
}

InputEvent as_input(const MouseEvent& m) {
  InputEvent e;
  e.type = m.type;
  e.location = m.location;
  e.flags = m.flags.value_or(0);
  e.click_state = m.click_state.value_or(0);
  e.button_number = m.button;
  e.delta_x = m.delta_x.value_or(0);
  e.delta_y = m.delta_y.value_or(0);
  e.source_pid = static_cast<std::int64_t>(getpid());
  return e;
}

InputEvent as_input(const KeyEvent& k, Point pointer) {
  InputEvent e;
  e.type = k.down ? EventType::key_down : EventType::key_up;
  e.location = pointer;
  e.flags = k.flags.value_or(0);
  e.keycode = k.keycode;
  e.source_pid = static_cast<std::int64_t>(getpid());
  return e;
}

std::string element_text(const AxElement& e) {
  return std::to_string(e.pid) + "/" + std::to_string(e.window);
}

Value entry_of(const SimWindow& w) {
  if (w.entry) return *w.entry;
  return make_window_entry(w.number, w.pid, w.owner, w.title, w.frame, w.layer, w.on_screen());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// State helpers

namespace detail {

bool State::has_application(Pid pid) const {
  if (pid <= 0) return false;
  if (std::find(applications.begin(), applications.end(), pid) != applications.end()) return true;
  return std::any_of(windows.begin(), windows.end(),
                     [&](const SimWindow& w) { return w.pid == pid; });
}

SimWindow* State::find_window(WindowNumber number) {
  for (auto& w : windows)
    if (w.number == number) return &w;
  return nullptr;
}

Pid State::front_pid() const {
  if (frontmost) return *frontmost;
  for (const auto& w : windows)
    if (w.on_screen()) return w.pid;
  return 0;
}

void State::bring_to_front(Pid pid) {
  // The application's windows move ahead of all others, keeping their own order.
  std::stable_partition(windows.begin(), windows.end(),
                        [&](const SimWindow& w) { return w.pid == pid; });
  frontmost = pid;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Impl

SimPlatform::Impl::Impl(std::shared_ptr<Clock> clock) : state(std::make_shared<State>()) {
  state->clock = std::move(clock);
  state->displays.push_back(SimDisplay{});
  state->main_display = state->displays.front().id;
}

std::expected<void, PostError> SimPlatform::Impl::post_mouse_event(const MouseEvent& event) {
  std::lock_guard lock(state->mu);
  if (state->should_fail(Call::create_event_source))
    return std::unexpected(PostError::source_unavailable);
  if (state->should_fail(Call::create_event)) return std::unexpected(PostError::event_unavailable);
  const bool dropped = !state->granted[idx(Permission::accessibility)];
  state->posted.push_back(
      PostedEvent{event, state->clock->now(), std::this_thread::get_id(), dropped});
  if (!dropped && moves_pointer(event.type)) state->pointer = event.location;
  if (!dropped && state->posted_reach_taps) state->inject_locked(as_input(event));
  return {};
}

std::expected<void, GroupPostError> SimPlatform::Impl::post_mouse_events(
    std::span<const MouseEvent> events) {
  std::lock_guard lock(state->mu);
  // Every source and event is created first; a failure posts none of the group.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (state->should_fail(Call::create_event_source))
      return std::unexpected(GroupPostError{i, PostError::source_unavailable});
    if (state->should_fail(Call::create_event))
      return std::unexpected(GroupPostError{i, PostError::event_unavailable});
  }
  const bool dropped = !state->granted[idx(Permission::accessibility)];
  for (const MouseEvent& event : events) {
    state->posted.push_back(
        PostedEvent{event, state->clock->now(), std::this_thread::get_id(), dropped});
    if (!dropped && moves_pointer(event.type)) state->pointer = event.location;
    if (!dropped && state->posted_reach_taps) state->inject_locked(as_input(event));
  }
  return {};
}

std::expected<void, PostError> SimPlatform::Impl::post_key_event(const KeyEvent& event) {
  std::lock_guard lock(state->mu);
  if (state->should_fail(Call::create_event_source))
    return std::unexpected(PostError::source_unavailable);
  if (state->should_fail(Call::create_event)) return std::unexpected(PostError::event_unavailable);
  const bool dropped = !state->granted[idx(Permission::accessibility)];
  state->posted.push_back(
      PostedEvent{event, state->clock->now(), std::this_thread::get_id(), dropped});
  if (!dropped && state->posted_reach_taps) state->inject_locked(as_input(event, state->pointer));
  return {};
}

std::optional<Point> SimPlatform::Impl::pointer_location() {
  std::lock_guard lock(state->mu);
  if (state->should_fail(Call::pointer_location)) return std::nullopt;
  return state->pointer;
}

std::optional<bool> SimPlatform::Impl::mouse_button_down(std::uint32_t button) {
  std::lock_guard lock(state->mu);
  if (button >= state->buttons_down.size()) return std::nullopt;
  return state->buttons_down[button];
}

std::optional<std::vector<DisplayId>> SimPlatform::Impl::active_displays() {
  std::lock_guard lock(state->mu);
  if (state->should_fail(Call::active_displays)) return std::nullopt;
  std::vector<DisplayId> ids;
  for (const auto& d : state->displays) ids.push_back(d.id);
  return ids;
}

DisplayId SimPlatform::Impl::main_display() {
  std::lock_guard lock(state->mu);
  return state->main_display;
}

Rect SimPlatform::Impl::display_bounds(DisplayId id) {
  std::lock_guard lock(state->mu);
  for (const auto& d : state->displays)
    if (d.id == id) return d.bounds;
  return Rect{};
}

std::optional<DisplayMode> SimPlatform::Impl::display_mode(DisplayId id) {
  std::lock_guard lock(state->mu);
  if (state->should_fail(Call::display_mode)) return std::nullopt;
  for (const auto& d : state->displays) {
    if (d.id != id) continue;
    if (!d.mode_readable) return std::nullopt;
    if (d.mode) return d.mode;
    const double w = std::max(0.0, d.bounds.width);
    return DisplayMode{static_cast<std::uint64_t>(w),
                       static_cast<std::uint64_t>(std::llround(w * d.scale))};
  }
  return std::nullopt;
}

std::optional<Array> SimPlatform::Impl::window_list(WindowListOption option,
                                                    WindowNumber relative_to) {
  std::lock_guard lock(state->mu);
  if (state->should_fail(Call::window_list)) return std::nullopt;
  Array out;
  switch (option) {
    case WindowListOption::all:
    case WindowListOption::on_screen_only:
      for (const auto& raw : state->raw_entries) out.push_back(raw);
      for (const auto& w : state->windows)
        if (option == WindowListOption::all || w.on_screen()) out.push_back(entry_of(w));
      break;
    case WindowListOption::including_window:
      if (relative_to == 0) break;
      for (const auto& raw : state->raw_entries) {
        const auto* d = raw.as_dictionary();
        const Value* n = d ? d->find(window_keys::number) : nullptr;
        if (n && n->to_i64() == std::int64_t{relative_to}) out.push_back(raw);
      }
      for (const auto& w : state->windows)
        if (w.number == relative_to) out.push_back(entry_of(w));
      break;
  }
  return out;
}

std::optional<InputWindow> SimPlatform::Impl::focused_window() {
  std::lock_guard lock(state->mu);
  const Pid pid = state->front_pid();
  if (pid <= 0) return std::nullopt;
  for (const auto& w : state->windows)
    if (w.pid == pid && w.on_screen()) return InputWindow{w.number, w.pid};
  return InputWindow{0, pid};
}

std::optional<InputWindow> SimPlatform::Impl::window_at(Point p) {
  std::lock_guard lock(state->mu);
  for (const auto& w : state->windows) {
    if (!w.on_screen() || !w.takes_input) continue;
    const Rect& f = w.frame;
    if (p.x >= f.x && p.y >= f.y && p.x < f.x + f.width && p.y < f.y + f.height)
      return InputWindow{w.number, w.pid};
  }
  return std::nullopt;
}

std::expected<void, ActivationError> SimPlatform::Impl::activate_application(Pid pid) {
  std::lock_guard lock(state->mu);
  state->activation_log.push_back("activate " + std::to_string(pid));
  if (state->should_fail(Call::activate_application))
    return std::unexpected(ActivationError::refused);
  if (auto it = state->scripted_activation.find(pid); it != state->scripted_activation.end()) {
    if (it->second && state->has_application(pid)) state->bring_to_front(pid);
    return it->second;
  }
  if (!state->has_application(pid)) return std::unexpected(ActivationError::no_application);
  state->bring_to_front(pid);
  return {};
}

std::optional<AxElement> SimPlatform::Impl::ax_application(Pid pid) {
  std::lock_guard lock(state->mu);
  state->activation_log.push_back("ax_application " + std::to_string(pid));
  if (state->should_fail(Call::ax_application) || pid <= 0) return std::nullopt;
  return AxElement{pid, 0};
}

std::expected<void, AxError> SimPlatform::Impl::ax_set_frontmost(const AxElement& app,
                                                                 bool frontmost) {
  std::lock_guard lock(state->mu);
  state->activation_log.push_back("frontmost " + std::to_string(app.pid) +
                                  (frontmost ? " 1" : " 0"));
  if (state->should_fail(Call::ax_set_frontmost)) return std::unexpected(AxError::cannot_complete);
  if (!state->granted[idx(Permission::accessibility)]) return std::unexpected(AxError::not_trusted);
  if (!app.is_application() || !state->has_application(app.pid))
    return std::unexpected(AxError::cannot_complete);
  if (frontmost) state->bring_to_front(app.pid);
  return {};
}

std::expected<AxWindows, AxError> SimPlatform::Impl::ax_windows(const AxElement& app) {
  std::lock_guard lock(state->mu);
  state->activation_log.push_back("windows " + std::to_string(app.pid));
  if (state->should_fail(Call::ax_windows)) return std::unexpected(AxError::cannot_complete);
  if (!state->granted[idx(Permission::accessibility)]) return std::unexpected(AxError::not_trusted);
  if (auto it = state->scripted_ax_windows.find(app.pid); it != state->scripted_ax_windows.end())
    return it->second;
  if (!app.is_application() || !state->has_application(app.pid))
    return std::unexpected(AxError::cannot_complete);
  AxWindows out;
  for (const auto& w : state->windows)
    if (w.pid == app.pid) out.elements.push_back(AxElement{app.pid, w.number});
  return out;
}

std::expected<void, AxError> SimPlatform::Impl::ax_set_minimized(const AxElement& window,
                                                                 bool minimized) {
  std::lock_guard lock(state->mu);
  state->activation_log.push_back("minimized " + element_text(window) + (minimized ? " 1" : " 0"));
  if (state->should_fail(Call::ax_set_minimized)) return std::unexpected(AxError::cannot_complete);
  if (!state->granted[idx(Permission::accessibility)]) return std::unexpected(AxError::not_trusted);
  SimWindow* w = state->find_window(window.window);
  if (!w || w->pid != window.pid) return std::unexpected(AxError::invalid_element);
  w->minimized = minimized;
  return {};
}

std::expected<void, AxError> SimPlatform::Impl::ax_raise(const AxElement& window) {
  std::lock_guard lock(state->mu);
  state->activation_log.push_back("raise " + element_text(window));
  if (state->should_fail(Call::ax_raise)) return std::unexpected(AxError::cannot_complete);
  if (!state->granted[idx(Permission::accessibility)]) return std::unexpected(AxError::not_trusted);
  auto& ws = state->windows;
  auto it = std::find_if(ws.begin(), ws.end(),
                         [&](const SimWindow& w) { return w.number == window.window; });
  if (it == ws.end() || it->pid != window.pid) return std::unexpected(AxError::invalid_element);
  std::rotate(ws.begin(), it, it + 1);
  return {};
}

bool SimPlatform::Impl::check(Permission p) {
  std::lock_guard lock(state->mu);
  return state->granted[idx(p)];
}

bool SimPlatform::Impl::request(Permission p) {
  std::lock_guard lock(state->mu);
  ++state->requests[idx(p)];
  if (state->request_grants[idx(p)]) state->granted[idx(p)] = true;
  return state->granted[idx(p)];
}

std::expected<void, std::string> SimPlatform::Impl::open(const std::string& target,
                                                         Duration delay) {
  std::lock_guard lock(state->mu);
  state->tool_calls.push_back(ToolCall{"open", {target}, delay});
  std::string message;
  if (state->should_fail(Call::open, &message))
    return std::unexpected(message.empty() ? std::string("No such file or directory") : message);
  return {};
}

std::expected<ProcessResult, std::string> SimPlatform::Impl::read_defaults(
    const std::vector<std::string>& args, Duration limit) {
  std::lock_guard lock(state->mu);
  state->tool_calls.push_back(ToolCall{"defaults", args, limit});
  std::string message;
  if (state->should_fail(Call::read_defaults, &message))
    return std::unexpected(message.empty() ? std::string("No such file or directory") : message);
  if (auto it = state->scripted_defaults.find(args); it != state->scripted_defaults.end())
    return it->second;
  ProcessResult none;
  none.exit_code = 1;
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  none.err = "no value for: " + joined + "\n";
  return none;
}

// ---------------------------------------------------------------------------------------
// SimPlatform

SimPlatform::SimPlatform(std::shared_ptr<Clock> clock)
    : impl_(std::make_unique<Impl>(clock ? std::move(clock) : std::make_shared<SimClock>())) {}

SimPlatform::~SimPlatform() = default;

CapabilityReport SimPlatform::capabilities() {
  CapabilityReport r;
  r.backend = "sim";
  for (Facility f : all_facilities) r.items.push_back(Capability{f, true, "simulated"});
  return r;
}

EventPoster& SimPlatform::events() { return *impl_; }
Displays& SimPlatform::displays() { return *impl_; }
WindowList& SimPlatform::windows() { return *impl_; }
Activation& SimPlatform::activation() { return *impl_; }
ScreenCapture& SimPlatform::capture() { return *impl_; }
EventTaps& SimPlatform::taps() { return *impl_; }
Permissions& SimPlatform::permissions() { return *impl_; }
Clock& SimPlatform::clock() { return *impl_->state->clock; }
SystemTools& SimPlatform::tools() { return *impl_; }
GlobalHotkeys& SimPlatform::hotkeys() { return hotkeys_; }
SimHotkeys& SimPlatform::sim_hotkeys() { return hotkeys_; }

SimClock* SimPlatform::sim_clock() { return dynamic_cast<SimClock*>(impl_->state->clock.get()); }

void SimPlatform::fail_call(Call call, int nth, int times, std::string message) {
  if (nth < 1 || times < 1) return;
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  const auto i = static_cast<std::size_t>(call);
  const std::size_t from = s.calls[i] + static_cast<std::size_t>(nth);
  s.failures[i].push_back({from, from + static_cast<std::size_t>(times) - 1, std::move(message)});
}

void SimPlatform::fail_always(Call call, std::string message) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  const auto i = static_cast<std::size_t>(call);
  s.failures[i].push_back(
      {s.calls[i] + 1, std::numeric_limits<std::size_t>::max(), std::move(message)});
}

void SimPlatform::clear_failures() {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  for (auto& f : s.failures) f.clear();
}

std::size_t SimPlatform::call_count(Call call) const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return s.calls[static_cast<std::size_t>(call)];
}

void SimPlatform::set_displays(std::vector<SimDisplay> displays, DisplayId main) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.displays = std::move(displays);
  s.main_display = main;
}

void SimPlatform::set_main_display(DisplayId main) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.main_display = main;
}

std::vector<SimDisplay> SimPlatform::display_layout() const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return s.displays;
}

void SimPlatform::add_window(SimWindow window) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.windows.insert(s.windows.begin(), std::move(window));
}

void SimPlatform::add_window_back(SimWindow window) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.windows.push_back(std::move(window));
}

bool SimPlatform::remove_window(WindowNumber number) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return std::erase_if(s.windows, [&](const SimWindow& w) { return w.number == number; }) > 0;
}

bool SimPlatform::raise_window(WindowNumber number) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  auto it = std::find_if(s.windows.begin(), s.windows.end(),
                         [&](const SimWindow& w) { return w.number == number; });
  if (it == s.windows.end()) return false;
  std::rotate(s.windows.begin(), it, it + 1);
  return true;
}

bool SimPlatform::update_window(WindowNumber number,
                                const std::function<void(SimWindow&)>& change) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  SimWindow* w = s.find_window(number);
  if (!w) return false;
  change(*w);
  return true;
}

std::optional<SimWindow> SimPlatform::window(WindowNumber number) const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  const SimWindow* w = s.find_window(number);
  if (!w) return std::nullopt;
  return *w;
}

std::vector<SimWindow> SimPlatform::window_stack() const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return s.windows;
}

void SimPlatform::add_raw_entry(Value entry) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.raw_entries.push_back(std::move(entry));
}

void SimPlatform::clear_raw_entries() {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.raw_entries.clear();
}

void SimPlatform::add_application(Pid pid) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.applications.push_back(pid);
}

void SimPlatform::set_desktop_color(Color color) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.desktop = color;
}

void SimPlatform::script_capture(Image image) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.scripted_captures.push_back(std::move(image));
}

void SimPlatform::set_pointer(Point p) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.pointer = p;
}

void SimPlatform::set_mouse_button_down(std::uint32_t button, std::optional<bool> down) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  if (button < s.buttons_down.size()) s.buttons_down[button] = down;
}

Point SimPlatform::pointer() const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return s.pointer;
}

std::vector<PostedEvent> SimPlatform::posted() const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return s.posted;
}

std::vector<MouseEvent> SimPlatform::mouse_events() const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  std::vector<MouseEvent> out;
  for (const auto& p : s.posted)
    if (const auto* m = p.mouse()) out.push_back(*m);
  return out;
}

std::vector<KeyEvent> SimPlatform::key_events() const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  std::vector<KeyEvent> out;
  for (const auto& p : s.posted)
    if (const auto* k = p.key()) out.push_back(*k);
  return out;
}

void SimPlatform::clear_posted() {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.posted.clear();
}

void SimPlatform::script_activation(Pid pid, std::expected<void, ActivationError> result) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.scripted_activation.insert_or_assign(pid, result);
}

void SimPlatform::script_ax_windows(Pid pid, std::expected<AxWindows, AxError> result) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.scripted_ax_windows.insert_or_assign(pid, std::move(result));
}

Pid SimPlatform::frontmost_pid() const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return s.front_pid();
}

std::vector<std::string> SimPlatform::activation_log() const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return s.activation_log;
}

void SimPlatform::clear_activation_log() {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.activation_log.clear();
}

void SimPlatform::set_permission(Permission p, bool granted) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.granted[idx(p)] = granted;
}

void SimPlatform::set_request_grants(Permission p, bool grants) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.request_grants[idx(p)] = grants;
}

std::size_t SimPlatform::request_count(Permission p) const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return s.requests[idx(p)];
}

void SimPlatform::script_defaults(std::vector<std::string> args,
                                  std::expected<ProcessResult, std::string> answer) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.scripted_defaults.insert_or_assign(std::move(args), std::move(answer));
}

std::vector<ToolCall> SimPlatform::tool_calls() const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return s.tool_calls;
}

}  // namespace platform::sim

namespace platform {

std::unique_ptr<Platform> make_sim_platform() {
  return std::make_unique<sim::SimPlatform>(std::make_shared<SteadyClock>());
}

}  // namespace platform
