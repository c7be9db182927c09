// The desktop as the platform reports it: the displays (RandR monitors), the list of
// client windows in stacking order, activating a window or process, and screen capture
// through the shared capturer. Each is a facility of X11Platform.
#include "platform/x11/x11_platform_internal.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "platform/keycodes.h"
#include "platform/x11/global_hotkeys.h"
#include "platform/x11/input_tap.h"
#include "platform/x11/keymap.h"
#include "platform/x11/screens.h"
#include "platform/x11/windows.h"

namespace platform::x11 {

namespace {

using Shared = X11Platform::Shared;

bool process_exists(Pid pid) {
  if (pid <= 0) return false;
  return kill(pid, 0) == 0 || errno == EPERM;
}

DisplayId display_id_of(const Monitor& m) {
  // The monitor's name atom identifies it while it exists; the whole-screen fallback has none.
  return m.name != None ? static_cast<DisplayId>(m.name) : DisplayId{1};
}

std::int64_t layer_of(const ClientWindow& w) {
  switch (w.kind) {
    case WindowKind::desktop:
      return INT32_MIN + 25;  // below everything
    case WindowKind::dock:
      return 20;
    case WindowKind::notification:
      return 23;
    default:
      break;
  }
  return w.above ? 3 : 0;  // kept-above windows float over ordinary ones
}

// ---------------------------------------------------------------------------------------
// Displays

class X11Displays final : public Displays {
 public:
  explicit X11Displays(Shared& s) : s_(s) {}

  std::optional<std::vector<DisplayId>> active_displays() override {
    auto mons = s_.monitors();
    if (!mons) return std::nullopt;
    std::vector<DisplayId> ids;
    for (const Monitor& m : *mons) ids.push_back(display_id_of(m));
    return ids;
  }

  DisplayId main_display() override {
    auto mons = s_.monitors();
    if (!mons || mons->empty()) return 0;
    return display_id_of(main_monitor(*mons));
  }

  Rect display_bounds(DisplayId id) override {
    auto mons = s_.monitors();
    if (!mons) return {};
    const Monitor main = main_monitor(*mons);
    for (const Monitor& m : *mons)
      if (display_id_of(m) == id)
        return Rect{static_cast<double>(m.x - main.x), static_cast<double>(m.y - main.y),
                    static_cast<double>(m.width), static_cast<double>(m.height)};
    return {};
  }

  std::optional<DisplayMode> display_mode(DisplayId id) override {
    auto mons = s_.monitors();
    if (!mons) return std::nullopt;
    for (const Monitor& m : *mons)
      if (display_id_of(m) == id) {
        // X reports pixels; points and pixels are one here.
        const auto w = static_cast<std::uint64_t>(m.width);
        return DisplayMode{w, w};
      }
    return std::nullopt;
  }

 private:
  Shared& s_;
};

// ---------------------------------------------------------------------------------------
// Window list

// A window's entry. Its bounds are the whole window, title bar and borders included, as
// the user sees it: a point on the frame belongs to the window, and window-relative points
// count from the frame's top-left corner.
Dictionary entry_of(const ClientWindow& w, std::pair<int, int> origin) {
  const ClientWindow::Box box = w.outer();
  const Rect bounds{static_cast<double>(box.x) - origin.first,
                    static_cast<double>(box.y) - origin.second, static_cast<double>(box.width),
                    static_cast<double>(box.height)};
  Dictionary d =
      make_window_entry(static_cast<WindowNumber>(w.id), static_cast<Pid>(w.pid), w.owner,
                        w.title.value_or(""), bounds, layer_of(w), w.on_screen());
  if (!w.title) d.erase(window_keys::name);  // the window has no title at all
  if (w.pid <= 0) d.erase(window_keys::owner_pid);
  return d;
}

class X11Windows final : public WindowList {
 public:
  explicit X11Windows(Shared& s) : s_(s) {}

  std::optional<Array> window_list(WindowListOption option, WindowNumber relative_to) override {
    auto ctx = s_.conns.get();
    if (!ctx) return std::nullopt;
    Connection& conn = (*ctx)->conn;
    const auto origin = s_.origin();
    Array out;
    if (option == WindowListOption::including_window) {
      if (relative_to == 0) return out;
      if (auto w = describe_window(conn, static_cast<Window>(relative_to)))
        out.emplace_back(entry_of(*w, origin));
      return out;
    }
    auto list = list_client_windows(conn);
    if (!list) return std::nullopt;
    for (const ClientWindow& w : *list) {
      if (option == WindowListOption::on_screen_only && !w.on_screen()) continue;
      out.emplace_back(entry_of(w, origin));
    }
    return out;
  }

  std::optional<InputWindow> focused_window() override {
    auto ctx = s_.conns.get();
    if (!ctx) return std::nullopt;
    Connection& conn = (*ctx)->conn;
    const Window w = keyboard_focus_client(conn);
    if (w == None) return std::nullopt;
    return InputWindow{static_cast<WindowNumber>(w), static_cast<Pid>(window_pid(conn, w))};
  }

  std::optional<InputWindow> window_at(Point p) override {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    auto ctx = s_.conns.get();
    if (!ctx) return std::nullopt;
    Connection& conn = (*ctx)->conn;
    const auto origin = s_.origin();
    const double rx = std::floor(p.x) + origin.first, ry = std::floor(p.y) + origin.second;
    if (rx < INT_MIN || rx > INT_MAX || ry < INT_MIN || ry > INT_MAX) return std::nullopt;
    const Window w = client_window_at(conn, static_cast<int>(rx), static_cast<int>(ry));
    if (w == None) return std::nullopt;
    return InputWindow{static_cast<WindowNumber>(w), static_cast<Pid>(window_pid(conn, w))};
  }

 private:
  Shared& s_;
};

// ---------------------------------------------------------------------------------------
// Activation

class X11Activation final : public Activation {
 public:
  explicit X11Activation(Shared& s) : s_(s) {}

  std::expected<void, ActivationError> activate_application(Pid pid) override {
    auto ctx = s_.conns.get();
    if (!ctx) return std::unexpected(ActivationError::refused);
    auto windows = windows_of(pid);
    if (!windows) return std::unexpected(ActivationError::refused);
    if (windows->empty())
      return process_exists(pid) ? std::expected<void, ActivationError>{}
                                 : std::unexpected(ActivationError::no_application);
    // The front-most visible window; minimised windows stay where they are.
    for (const ClientWindow& w : *windows)
      if (w.on_screen()) {
        if (!activate_window((*ctx)->conn, w.id)) return std::unexpected(ActivationError::refused);
        return {};
      }
    return {};
  }

  std::optional<AxElement> ax_application(Pid pid) override {
    if (!process_exists(pid)) return std::nullopt;
    return AxElement{pid, 0};
  }

  std::expected<void, AxError> ax_set_frontmost(const AxElement& app, bool frontmost) override {
    if (!s_.features.xtest) return std::unexpected(AxError::not_trusted);
    if (!app.is_application()) return std::unexpected(AxError::attribute_unsupported);
    if (!process_exists(app.pid)) return std::unexpected(AxError::invalid_element);
    if (!frontmost) return {};
    auto ctx = s_.conns.get();
    auto windows = windows_of(app.pid);
    if (!ctx || !windows) return std::unexpected(AxError::cannot_complete);
    for (const ClientWindow& w : *windows)
      if (w.on_screen()) {
        if (!activate_window((*ctx)->conn, w.id)) return std::unexpected(AxError::cannot_complete);
        return {};
      }
    return {};
  }

  std::expected<AxWindows, AxError> ax_windows(const AxElement& app) override {
    if (!s_.features.xtest) return std::unexpected(AxError::not_trusted);
    if (!app.is_application()) return std::unexpected(AxError::attribute_unsupported);
    if (!process_exists(app.pid)) return std::unexpected(AxError::invalid_element);
    auto windows = windows_of(app.pid);
    if (!windows) return std::unexpected(AxError::cannot_complete);
    AxWindows out;
    for (const ClientWindow& w : *windows)
      out.elements.emplace_back(AxElement{app.pid, static_cast<WindowNumber>(w.id)});
    return out;
  }

  std::expected<void, AxError> ax_set_minimized(const AxElement& window, bool minimized) override {
    if (!s_.features.xtest) return std::unexpected(AxError::not_trusted);
    if (window.is_application()) return std::unexpected(AxError::attribute_unsupported);
    auto ctx = s_.conns.get();
    if (!ctx) return std::unexpected(AxError::cannot_complete);
    auto w = window_of(**ctx, window);
    if (!w) return std::unexpected(AxError::invalid_element);
    if (w->hidden == minimized) return {};
    auto r = minimized ? minimize_window((*ctx)->conn, w->id) : restore_window((*ctx)->conn, w->id);
    if (!r) return std::unexpected(AxError::cannot_complete);
    return {};
  }

  std::expected<void, AxError> ax_raise(const AxElement& window) override {
    if (!s_.features.xtest) return std::unexpected(AxError::not_trusted);
    if (window.is_application()) return std::unexpected(AxError::action_unsupported);
    auto ctx = s_.conns.get();
    if (!ctx) return std::unexpected(AxError::cannot_complete);
    auto w = window_of(**ctx, window);
    if (!w) return std::unexpected(AxError::invalid_element);
    if (!activate_window((*ctx)->conn, w->id)) return std::unexpected(AxError::cannot_complete);
    return {};
  }

 private:
  // The client windows of a process, front to back.
  std::optional<std::vector<ClientWindow>> windows_of(Pid pid) {
    auto ctx = s_.conns.get();
    if (!ctx) return std::nullopt;
    auto list = list_client_windows((*ctx)->conn);
    if (!list) return std::nullopt;
    std::vector<ClientWindow> out;
    for (auto& w : *list)
      if (pid > 0 && w.pid == pid) out.push_back(std::move(w));
    return out;
  }

  // The window of an element, when it still exists and belongs to the element's process.
  std::optional<ClientWindow> window_of(ThreadContext& ctx, const AxElement& e) {
    auto w = describe_window(ctx.conn, static_cast<Window>(e.window));
    if (!w || (e.pid > 0 && w->pid != e.pid)) return std::nullopt;
    return w;
  }

  Shared& s_;
};

// ---------------------------------------------------------------------------------------
// Capture

class X11Capture final : public ScreenCapture {
 public:
  explicit X11Capture(Shared& s) : s_(s) {}

  std::expected<void, CaptureError> capture_rect(DisplayId display, const Rect& rect,
                                                 Image& out) override {
    auto mons = s_.monitors();
    if (!mons) return std::unexpected(CaptureError::no_image);
    const Monitor* mon = nullptr;
    for (const Monitor& m : *mons)
      if (display_id_of(m) == display) mon = &m;
    if (!mon) return std::unexpected(CaptureError::no_image);
    const Monitor main = main_monitor(*mons);
    if (std::isnan(rect.x) || std::isnan(rect.y) || std::isnan(rect.width) ||
        std::isnan(rect.height) || rect.width <= 0 || rect.height <= 0)
      return std::unexpected(CaptureError::no_image);
    // Points to root pixels: every pixel the rectangle touches.
    const double left = std::floor(rect.x) + main.x, top = std::floor(rect.y) + main.y;
    const double right = std::ceil(rect.x + rect.width) + main.x,
                 bottom = std::ceil(rect.y + rect.height) + main.y;
    const auto clampd = [](double v) { return std::clamp(v, -1e9, 1e9); };
    const double l = std::max(clampd(left), static_cast<double>(mon->x));
    const double t = std::max(clampd(top), static_cast<double>(mon->y));
    const double r = std::min(clampd(right), static_cast<double>(mon->x) + mon->width);
    const double b = std::min(clampd(bottom), static_cast<double>(mon->y) + mon->height);
    if (r <= l || b <= t) return std::unexpected(CaptureError::no_image);
    const RootRect want{static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l),
                        static_cast<int>(b - t)};

    std::lock_guard lock(s_.capture_mutex);
    if (s_.capturer && !s_.capturer->alive()) s_.capturer.reset();  // the server restarted
    if (!s_.capturer) {
      auto c = ScreenCapturer::create(s_.conns.display_name());
      if (!c) return std::unexpected(CaptureError::no_image);
      s_.capturer = std::move(*c);
    }
    Pixels px;
    px.data.swap(out.data);  // reuse the caller's buffer
    auto got = s_.capturer->capture(want, px);
    out.data.swap(px.data);
    if (!got) {
      out.width = out.height = out.bytes_per_row = 0;
      out.data.clear();
      return std::unexpected(CaptureError::no_image);
    }
    out.width = static_cast<std::size_t>(px.width);
    out.height = static_cast<std::size_t>(px.height);
    out.bytes_per_row = px.stride;
    return {};
  }

 private:
  Shared& s_;
};

}  // namespace

std::unique_ptr<Displays> make_x11_displays(X11Platform::Shared& s) {
  return std::make_unique<X11Displays>(s);
}
std::unique_ptr<WindowList> make_x11_windows(X11Platform::Shared& s) {
  return std::make_unique<X11Windows>(s);
}
std::unique_ptr<Activation> make_x11_activation(X11Platform::Shared& s) {
  return std::make_unique<X11Activation>(s);
}
std::unique_ptr<ScreenCapture> make_x11_capture(X11Platform::Shared& s) {
  return std::make_unique<X11Capture>(s);
}

}  // namespace platform::x11
