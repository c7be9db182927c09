#include "platform/x11/x11_platform.h"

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

using SteadyTime = std::chrono::steady_clock;

// A coordinate in points to a pixel: the pixel that contains it, saturating, NaN as 0.
int to_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  if (f <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (f >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(f);
}

int sat_add(int a, int b) {
  const long long s = static_cast<long long>(a) + b;
  return static_cast<int>(std::clamp<long long>(s, INT_MIN, INT_MAX));
}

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

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared state

struct X11Platform::Shared {
  explicit Shared(std::string display, ServerFeatures f)
      : conns(std::move(display)), features(std::move(f)) {}

  ThreadConnections conns;
  ServerFeatures features;

  // The monitor layout as last read, and the global origin it gives. Both are read again
  // at most twice a second: a click loop asks for the displays before every click, and the
  // layout changes far more rarely than that.
  static constexpr std::chrono::milliseconds kLayoutFresh{500};
  std::mutex origin_mutex;
  SteadyTime::time_point origin_at{};
  bool origin_valid = false;
  std::pair<int, int> origin_value{0, 0};
  std::vector<Monitor> layout;

  std::mutex capture_mutex;
  std::unique_ptr<ScreenCapturer> capturer;

  // The monitors (read again when the cached layout is older than kLayoutFresh).
  std::optional<std::vector<Monitor>> monitors() {
    auto ctx = conns.get();
    if (!ctx) return std::nullopt;
    {
      std::lock_guard lock(origin_mutex);
      if (origin_valid && SteadyTime::now() - origin_at < kLayoutFresh) return layout;
    }
    auto list = list_monitors((*ctx)->conn);
    const Monitor main = main_monitor(list);
    std::lock_guard lock(origin_mutex);
    origin_value = {main.x, main.y};
    origin_at = SteadyTime::now();
    origin_valid = true;
    layout = list;
    return list;
  }

  // Root position of the global origin.
  std::pair<int, int> origin() {
    monitors();
    std::lock_guard lock(origin_mutex);
    return origin_value;
  }
};

namespace {

using Shared = X11Platform::Shared;

// ---------------------------------------------------------------------------------------
// Posting

class X11Events final : public EventPoster {
 public:
  explicit X11Events(Shared& s) : s_(s) {}

  std::expected<void, PostError> post_mouse_event(const MouseEvent& e) override {
    if (auto probe = s_.conns.get(); !probe || !(*probe)->poster)
      return std::unexpected(PostError::source_unavailable);
    auto made = make_mouse(e);
    if (!made) return std::unexpected(made.error());
    // Looked up again: reading the layout for the event may have dropped a connection whose
    // server went away, and the context with it.
    auto ctx = s_.conns.get();
    if (!ctx || !(*ctx)->poster) return std::unexpected(PostError::source_unavailable);
    if (batchable(e)) {
      const PointerStep step{made->x, made->y, made->button, made->down};
      if (!(*ctx)->poster->pointer_steps({&step, 1}))
        return std::unexpected(PostError::event_unavailable);
      return {};
    }
    return send_mouse(*(*ctx)->poster, e, *made);
  }

  std::expected<void, GroupPostError> post_mouse_events(
      std::span<const MouseEvent> events) override {
    if (events.empty()) return {};
    if (auto probe = s_.conns.get(); !probe || !(*probe)->poster)
      return std::unexpected(GroupPostError{0, PostError::source_unavailable});
    std::vector<MouseAction> made;
    made.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      auto m = make_mouse(events[i]);
      if (!m) return std::unexpected(GroupPostError{i, m.error()});
      made.push_back(*m);
    }
    // Looked up again, as in post_mouse_event.
    auto ctx = s_.conns.get();
    if (!ctx || !(*ctx)->poster)
      return std::unexpected(GroupPostError{0, PostError::source_unavailable});
    // Plain pointer events (no modifiers, no wheel) go out as one batch with one wait for
    // the server.
    if (std::all_of(events.begin(), events.end(), batchable)) {
      std::vector<PointerStep> steps;
      steps.reserve(made.size());
      for (const MouseAction& a : made) steps.push_back({a.x, a.y, a.button, a.down});
      if (auto sent = (*ctx)->poster->pointer_steps(steps); !sent)
        return std::unexpected(GroupPostError{sent.error().index, PostError::event_unavailable});
      return {};
    }
    // Once made, every event is sent even when an earlier one fails, so that a release
    // still follows its press; the first failure is reported.
    std::optional<GroupPostError> first_failure;
    for (std::size_t i = 0; i < events.size(); ++i) {
      auto r = send_mouse(*(*ctx)->poster, events[i], made[i]);
      if (!r && !first_failure) first_failure = GroupPostError{i, r.error()};
    }
    if (first_failure) return std::unexpected(*first_failure);
    return {};
  }

  std::expected<void, PostError> post_key_event(const KeyEvent& e) override {
    auto ctx = s_.conns.get();
    if (!ctx || !(*ctx)->poster) return std::unexpected(PostError::source_unavailable);
    InputPoster& p = *(*ctx)->poster;
    if (!e.text.empty()) {
      // The attached text is what the key types: typed once, on the press.
      if (!e.down) return {};
      if (!p.type_text(base::utf16_to_utf32(e.text)))
        return std::unexpected(PostError::event_unavailable);
      return {};
    }
    if (e.keysym) {
      if (*e.keysym == 0 || !p.key_symbol(static_cast<KeySym>(*e.keysym), e.down))
        return std::unexpected(PostError::event_unavailable);
      return {};
    }
    auto sym = keysym_for_keycode(e.keycode);
    if (!sym) return std::unexpected(PostError::event_unavailable);
    std::vector<KeyCode> held;
    if (e.flags) {
      auto pressed = p.press_modifiers(p.modifier_bits().from_mac_flags(*e.flags));
      if (!pressed) return std::unexpected(PostError::event_unavailable);
      held = std::move(*pressed);
    }
    auto r = p.key(static_cast<KeySym>(*sym), e.down);
    auto released = p.release_keys(held);
    if (!r || !released) return std::unexpected(PostError::event_unavailable);
    return {};
  }

  std::optional<Point> pointer_location() override {
    auto ctx = s_.conns.get();
    if (!ctx) return std::nullopt;
    auto st = query_pointer((*ctx)->conn);
    if (!st) return std::nullopt;
    const auto [ox, oy] = s_.origin();
    return Point{static_cast<double>(st->x) - ox, static_cast<double>(st->y) - oy};
  }

  std::optional<bool> mouse_button_down(std::uint32_t button) override {
    const unsigned bit = button == mouse_button::left     ? Button1Mask
                         : button == mouse_button::right  ? Button3Mask
                         : button == mouse_button::center ? Button2Mask
                                                          : 0;
    if (bit == 0) return std::nullopt;  // the side buttons have no state bit in X
    auto ctx = s_.conns.get();
    if (!ctx) return std::nullopt;
    auto st = query_pointer((*ctx)->conn);
    if (!st) return std::nullopt;
    return (st->mask & bit) != 0;
  }

  // An event that needs neither modifier keys nor wheel clicks.
  static bool batchable(const MouseEvent& e) {
    return !e.flags && e.type != EventType::scroll_wheel;
  }

  // A mouse event translated for XTest: the root position and the X button to press or
  // release (0: none).
  struct MouseAction {
    int x = 0;
    int y = 0;
    unsigned button = 0;
    bool down = false;
  };

  std::expected<MouseAction, PostError> make_mouse(const MouseEvent& e) {
    const auto [ox, oy] = s_.origin();
    MouseAction a;
    a.x = sat_add(to_pixel(e.location.x), ox);
    a.y = sat_add(to_pixel(e.location.y), oy);
    // The protocol carries root positions as 16-bit numbers: a position beyond them would
    // wrap onto another place or be pinned to an edge, so it is never posted.
    if (a.x < SHRT_MIN || a.x > SHRT_MAX || a.y < SHRT_MIN || a.y > SHRT_MAX)
      return std::unexpected(PostError::event_unavailable);
    switch (e.type) {
      case EventType::left_mouse_down:
        a.button = 1, a.down = true;
        break;
      case EventType::left_mouse_up:
        a.button = 1;
        break;
      case EventType::right_mouse_down:
        a.button = 3, a.down = true;
        break;
      case EventType::right_mouse_up:
        a.button = 3;
        break;
      case EventType::other_mouse_down:
      case EventType::other_mouse_up:
        a.down = e.type == EventType::other_mouse_down;
        switch (e.button) {
          case mouse_button::left:
            a.button = 1;
            break;
          case mouse_button::right:
            a.button = 3;
            break;
          case mouse_button::center:
            a.button = 2;
            break;
          case mouse_button::x1:
            a.button = 8;
            break;
          case mouse_button::x2:
            a.button = 9;
            break;
          default:
            return std::unexpected(PostError::event_unavailable);
        }
        break;
      case EventType::mouse_moved:
      case EventType::left_mouse_dragged:
      case EventType::right_mouse_dragged:
      case EventType::other_mouse_dragged:
      case EventType::scroll_wheel:
        break;
      default:
        return std::unexpected(PostError::event_unavailable);
    }
    return a;
  }

  static std::expected<void, PostError> send_mouse(InputPoster& p, const MouseEvent& e,
                                                   const MouseAction& a) {
    std::vector<KeyCode> held;
    if (e.flags) {
      auto pressed = p.press_modifiers(p.modifier_bits().from_mac_flags(*e.flags));
      if (!pressed) return std::unexpected(PostError::event_unavailable);
      held = std::move(*pressed);
    }
    XResult<void> r;
    if (e.type == EventType::scroll_wheel) {
      const auto clamp = [](std::optional<std::int64_t> v) {
        return static_cast<int>(std::clamp<std::int64_t>(v.value_or(0), -100, 100));
      };
      r = p.wheel(clamp(e.delta_x), clamp(e.delta_y));
    } else {
      // Buttons are pressed where the event says, as the system's own events would be; a
      // pointer already there is not moved again (that would be a motion event of its own).
      r = a.button ? p.move_unless_there(a.x, a.y) : p.move(a.x, a.y);
      if (r && a.button) r = p.button(a.button, a.down);
    }
    auto released = p.release_keys(held);
    if (!r || !released) return std::unexpected(PostError::event_unavailable);
    return {};
  }

 private:
  Shared& s_;
};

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

// ---------------------------------------------------------------------------------------
// Event taps

// Turns device events into the input events that taps deliver.
class TapTranslator {
 public:
  TapTranslator(std::shared_ptr<Shared> s, EventMask mask) : s_(std::move(s)), mask_(mask) {}

  std::optional<InputEvent> translate(const RawEvent& raw) {
    auto ctx = s_->conns.get();
    if (!ctx) return std::nullopt;
    if (!mods_) mods_ = read_modifier_bits((*ctx)->conn.get());
    const auto [ox, oy] = s_->origin();
    InputEvent ev;
    ev.location = Point{static_cast<double>(raw.root_x) - ox, static_cast<double>(raw.root_y) - oy};
    ev.flags = mods_->to_mac_flags(raw.state);
    ev.timestamp = event_time_ms(raw.time) * 1'000'000;

    switch (raw.type) {
      case ButtonPress:
      case ButtonRelease: {
        const bool press = raw.type == ButtonPress;
        const unsigned b = raw.detail;
        if (b >= 4 && b <= 7) {
          if (!press) return std::nullopt;  // a wheel click is one event
          ev.type = EventType::scroll_wheel;
          ev.delta_y = b == 4 ? 1 : b == 5 ? -1 : 0;
          ev.delta_x = b == 6 ? 1 : b == 7 ? -1 : 0;
          break;
        }
        if (b == 1) {
          ev.type = press ? EventType::left_mouse_down : EventType::left_mouse_up;
          ev.button_number = mouse_button::left;
        } else if (b == 3) {
          ev.type = press ? EventType::right_mouse_down : EventType::right_mouse_up;
          ev.button_number = mouse_button::right;
        } else {
          ev.type = press ? EventType::other_mouse_down : EventType::other_mouse_up;
          ev.button_number = b == 2   ? mouse_button::center
                             : b == 8 ? mouse_button::x1
                             : b == 9 ? mouse_button::x2
                                      : static_cast<std::int64_t>(b) - 5;
        }
        ev.click_state = click_state(raw, press);
        ev.target_pid = pointer_pid(**ctx, raw, true);
        break;
      }
      case MotionNotify: {
        if (raw.state & Button1Mask) {
          ev.type = EventType::left_mouse_dragged;
        } else if (raw.state & Button3Mask) {
          ev.type = EventType::right_mouse_dragged;
          ev.button_number = mouse_button::right;
        } else if (raw.state & Button2Mask) {
          ev.type = EventType::other_mouse_dragged;
          ev.button_number = mouse_button::center;
        } else {
          ev.type = EventType::mouse_moved;
        }
        if (have_motion_) {
          ev.delta_x = raw.root_x - last_x_;
          ev.delta_y = raw.root_y - last_y_;
        }
        have_motion_ = true;
        last_x_ = raw.root_x;
        last_y_ = raw.root_y;
        ev.target_pid = pointer_pid(**ctx, raw, false);
        break;
      }
      case KeyPress:
      case KeyRelease: {
        const bool press = raw.type == KeyPress;
        const unsigned code = raw.detail & 0xff;
        ev.type = press ? EventType::key_down : EventType::key_up;
        if (press && keys_down_.test(code)) ev.autorepeat = 1;
        keys_down_.set(code, press);
        ev.keycode = virtual_key((*ctx)->conn, static_cast<KeyCode>(code));
        ev.keysym = static_cast<std::int64_t>(
            symbol_of((*ctx)->conn, static_cast<KeyCode>(code), raw.state));
        ev.native_keycode = code;
        ev.native_state = raw.state;
        ev.target_pid = focus_pid(**ctx);
        break;
      }
      case MappingNotify:
        // A client changed keys' symbols (a program typing a character the layout lacks
        // lends itself a spare key for a moment): key events after it use the new symbols.
        // A key given back (no symbols left) reads from the keyboard's description again.
        for (std::size_t i = 0; raw.per_code > 0 && (i + 1) * raw.per_code <= raw.keysyms.size();
             ++i) {
          const auto first = raw.keysyms.begin() + static_cast<std::ptrdiff_t>(i * raw.per_code);
          std::vector<KeySym> syms(first, first + raw.per_code);
          const auto code = static_cast<KeyCode>(raw.detail + i);
          if (std::all_of(syms.begin(), syms.end(), [](KeySym k) { return k == NoSymbol; }))
            overrides_.erase(code);
          else
            overrides_[code] = std::move(syms);
        }
        return std::nullopt;
      default:
        return std::nullopt;
    }
    if (!(mask_of(ev.type) & mask_)) return std::nullopt;
    return ev;
  }

 private:
  // The server's 32-bit millisecond time, widened so that it keeps counting across its wrap
  // (every ~49 days). Events come nearly in order; a step back is taken as one.
  std::int64_t event_time_ms(Time t) {
    const auto low = static_cast<std::uint32_t>(t);
    if (!have_time_)
      time_ms_ = (std::int64_t{1} << 32) + low;
    else
      time_ms_ += static_cast<std::int32_t>(low - last_time_low_);
    have_time_ = true;
    last_time_low_ = low;
    return time_ms_;
  }

  std::int64_t click_state(const RawEvent& raw, bool press) {
    if (press) {
      const bool repeat = click_count_ > 0 && raw.detail == last_button_ &&
                          std::abs(raw.root_x - click_x_) <= 4 &&
                          std::abs(raw.root_y - click_y_) <= 4 && raw.time - click_time_ <= 500;
      click_count_ = repeat ? click_count_ + 1 : 1;
      last_button_ = raw.detail;
      click_x_ = raw.root_x;
      click_y_ = raw.root_y;
      click_time_ = raw.time;
    }
    return click_count_ > 0 ? click_count_ : 1;
  }

  // The macOS-style key code of an X keycode; codes without one are moved above 0xFFFF.
  std::int64_t virtual_key(Connection& conn, KeyCode code) {
    auto now = SteadyTime::now();
    if (!keymap_ || now - keymap_at_ > std::chrono::seconds(2)) {
      keymap_ = KeyboardMap::read(conn.get());
      keymap_at_ = now;
    }
    KeySym sym = keymap_->keysym_at(code, 0);
    if (sym == NoSymbol && now - keymap_at_ > std::chrono::milliseconds(50)) {
      keymap_ = KeyboardMap::read(conn.get());  // maybe remapped since
      keymap_at_ = now;
      sym = keymap_->keysym_at(code, 0);
    }
    if (sym != NoSymbol)
      if (auto vk = keycode_for_keysym(static_cast<Keysym>(sym))) return *vk;
    return 0x10000 + code;
  }

  // What a key types in a state, as clients see it: the keys a client changed since (their
  // symbols as that client gave them), else the keyboard's description, read again at most
  // every two seconds (layouts change).
  KeySym symbol_of(Connection& conn, KeyCode code, unsigned state) {
    if (auto it = overrides_.find(code); it != overrides_.end()) {
      const auto& syms = it->second;
      const bool shifted = (state & (ShiftMask | LockMask)) != 0;
      KeySym sym = syms.size() > 1 && shifted && syms[1] != NoSymbol ? syms[1]
                   : syms.empty()                                    ? NoSymbol
                                                                     : syms[0];
      if (shifted && (syms.size() < 2 || syms[1] == NoSymbol)) {
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(sym, &lower, &upper);
        sym = upper;
      }
      return sym;
    }
    const auto now = SteadyTime::now();
    if (!xkb_ || now - xkb_at_ > std::chrono::seconds(2)) {
      xkb_ = KeyboardLayout::read(conn.get());
      xkb_at_ = now;
    }
    return xkb_ ? xkb_->lookup(code, state) : NoSymbol;
  }

  Pid pid_of(Connection& conn, Window w) { return static_cast<Pid>(window_pid(conn, w)); }

  // The process of the window that has the keyboard focus.
  Pid focus_pid(ThreadContext& ctx) {
    const Window w = active_window(ctx.conn);
    if (w != focus_window_) {
      focus_window_ = w;
      focus_pid_ = pid_of(ctx.conn, w);
    }
    return focus_pid_;
  }

  // The process of the window under the pointer; for motion at most every 50 ms.
  Pid pointer_pid(ThreadContext& ctx, const RawEvent& raw, bool always) {
    const auto now = SteadyTime::now();
    if (!always && now - pointer_at_ < std::chrono::milliseconds(50)) return pointer_pid_;
    pointer_at_ = now;
    pointer_pid_ = pid_of(ctx.conn, client_window_at(ctx.conn, raw.root_x, raw.root_y));
    return pointer_pid_;
  }

  std::shared_ptr<Shared> s_;
  EventMask mask_;
  std::optional<ModifierBits> mods_;
  std::optional<KeyboardMap> keymap_;
  SteadyTime::time_point keymap_at_{};
  std::shared_ptr<const KeyboardLayout> xkb_;
  SteadyTime::time_point xkb_at_{};
  std::map<KeyCode, std::vector<KeySym>> overrides_;
  std::bitset<256> keys_down_;
  bool have_motion_ = false;
  bool have_time_ = false;
  std::uint32_t last_time_low_ = 0;
  std::int64_t time_ms_ = 0;
  int last_x_ = 0, last_y_ = 0;
  std::int64_t click_count_ = 0;
  unsigned last_button_ = 0;
  int click_x_ = 0, click_y_ = 0;
  Time click_time_ = 0;
  Window focus_window_ = None;
  Pid focus_pid_ = 0;
  SteadyTime::time_point pointer_at_{};
  Pid pointer_pid_ = 0;
};

class X11TapStopper final : public TapStopper {
 public:
  explicit X11TapStopper(std::shared_ptr<TapStopSignal> sig) : sig_(std::move(sig)) {}
  void stop() override { sig_->stop(); }

 private:
  std::shared_ptr<TapStopSignal> sig_;
};

// The X button of a platform mouse button, and back.
constexpr unsigned kXButtons[] = {1, 3, 2, 8, 9};

std::optional<ButtonGrab> grab_of(const ButtonClaim& c) {
  if (c.button >= std::size(kXButtons)) return std::nullopt;
  using namespace event_flags;
  return ButtonGrab{kXButtons[c.button], c.flags & (control | alternate | shift | command),
                    c.any_flags};
}

ButtonClaim claim_of(const ButtonGrab& g) {
  std::uint32_t button = 0;
  for (std::uint32_t i = 0; i < std::size(kXButtons); ++i)
    if (kXButtons[i] == g.button) button = i;
  return ButtonClaim{button, g.flags, g.any_modifier};
}

class X11EventTap final : public EventTap {
 public:
  X11EventTap(std::unique_ptr<InputTap> tap, std::shared_ptr<Shared> shared)
      : tap_(std::move(tap)),
        shared_(std::move(shared)),
        stopper_(std::make_shared<X11TapStopper>(tap_->stop_signal())) {}

  std::expected<void, TapError> attach() override {
    attached_ = true;
    return {};
  }
  void set_enabled(bool enabled) override { tap_->set_enabled(enabled); }
  bool is_enabled() const override { return tap_->enabled(); }

  void run() override {
    // Not attached: nothing to run.
    if (attached_) tap_->run();
  }

  std::shared_ptr<TapStopper> stopper() override { return stopper_; }

  std::vector<ButtonClaim> set_claims(std::vector<ButtonClaim> claims) override {
    std::vector<ButtonGrab> grabs;
    for (const ButtonClaim& c : claims)
      if (auto g = grab_of(c)) grabs.push_back(*g);
    std::vector<ButtonClaim> refused;
    for (const ButtonGrab& g : tap_->set_grabs(std::move(grabs))) refused.push_back(claim_of(g));
    return refused;
  }

 private:
  std::unique_ptr<InputTap> tap_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<X11TapStopper> stopper_;
  bool attached_ = false;
};

class X11Taps final : public EventTaps {
 public:
  explicit X11Taps(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  std::expected<std::unique_ptr<EventTap>, TapError> create_event_tap(
      const TapSpec& spec, TapCallback callback) override {
    if (!s_->features.record) return std::unexpected(TapError::refused);
    InputTap::Options options;
    options.display_name = s_->conns.display_name();
    if (spec.mode == TapMode::active && spec.claims) {
      // The owner says which presses to grab, and hears of the ones taken elsewhere.
      options.probe_grabs = false;
      for (const ButtonClaim& c : *spec.claims)
        if (auto g = grab_of(c)) options.grabs.push_back(*g);
    } else if (spec.mode == TapMode::active) {
      std::vector<unsigned> buttons;
      if (spec.mask & mask_of(EventType::left_mouse_down)) buttons.push_back(1);
      if (spec.mask & mask_of(EventType::right_mouse_down)) buttons.push_back(3);
      // One at a time: GCC 12 at -O2 reads an inserted initializer list as out of bounds.
      if (spec.mask & mask_of(EventType::other_mouse_down)) {
        for (unsigned b : {2u, 8u, 9u}) buttons.push_back(b);
      }
      for (unsigned b : buttons) options.grabs.push_back({b, 0, true});
    }
    auto translator = std::make_shared<TapTranslator>(s_, spec.mask);
    auto cb = std::make_shared<TapCallback>(std::move(callback));
    const bool active = spec.mode == TapMode::active;
    auto tap = InputTap::create(
        options,
        [translator, cb, active](const RawEvent& raw) {
          auto ev = translator->translate(raw);
          if (!ev) return false;
          const TapVerdict v = (*cb)(*ev);
          return active && raw.grabbed && v == TapVerdict::swallow;
        },
        [cb] {
          InputEvent notice;
          notice.type = EventType::tap_disabled_by_user_input;
          (*cb)(notice);
        });
    if (!tap) return std::unexpected(TapError::refused);
    return std::make_unique<X11EventTap>(std::move(*tap), s_);
  }

 private:
  std::shared_ptr<Shared> s_;
};

// ---------------------------------------------------------------------------------------
// Permissions

class X11Permissions final : public Permissions {
 public:
  explicit X11Permissions(const ServerFeatures& f) : f_(f) {}
  bool check(Permission p) override {
    switch (p) {
      case Permission::accessibility:
        return f_.xtest;
      case Permission::screen_recording:
        return true;  // the core protocol can always read pixels
      case Permission::input_monitoring:
        return f_.record && f_.xinput;
    }
    return false;
  }
  // There is nobody to ask on X: the answer is what the server offers.
  bool request(Permission p) override { return check(p); }

 private:
  const ServerFeatures& f_;
};

ServerFeatures probe_features(Connection& conn) {
  ServerFeatures f;
  Display* d = conn.get();
  int a = 0, b = 0, c = 0, e = 0;
  f.xtest = XTestQueryExtension(d, &a, &b, &c, &e);
  // Asked by name first: the version query complains on standard error when it is missing.
  f.record = XQueryExtension(d, "RECORD", &a, &b, &c) && XRecordQueryVersion(d, &a, &b);
  f.xinput = XQueryExtension(d, "XInputExtension", &a, &b, &c);
  int major = 0, minor = 0;
  f.randr_monitors = XRRQueryExtension(d, &a, &b) && XRRQueryVersion(d, &major, &minor) &&
                     (major > 1 || (major == 1 && minor >= 5));
  f.shm = XShmQueryExtension(d);
  f.ewmh_manager = has_ewmh_manager(conn);
  if (f.ewmh_manager) {
    auto check =
        get_property(d, conn.root(), conn.atom("_NET_SUPPORTING_WM_CHECK"), AnyPropertyType, 1);
    if (check && check->format == 32 && check->count > 0) {
      auto name = get_property(d, static_cast<Window>(check->longs()[0]), conn.atom("_NET_WM_NAME"),
                               AnyPropertyType);
      if (name && name->format == 8) f.manager_name = name->text();
    }
  }
  return f;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The platform

struct X11Platform::Facilities {
  explicit Facilities(const std::shared_ptr<Shared>& s)
      : events(*s),
        displays(*s),
        windows(*s),
        activation(*s),
        capture(*s),
        taps(s),
        permissions(s->features),
        hotkeys(s->conns.display_name()) {}
  X11Events events;
  X11Displays displays;
  X11Windows windows;
  X11Activation activation;
  X11Capture capture;
  X11Taps taps;
  X11Permissions permissions;
  SteadyClock clock;
  DesktopSystemTools tools;
  X11GlobalHotkeys hotkeys;
};

namespace {

// A write to a server that has gone away must come back as a failure on that connection,
// not end the process with SIGPIPE. A handler the program installed itself is kept.
void ignore_broken_pipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    (void)std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

std::expected<std::unique_ptr<X11Platform>, std::string> X11Platform::create(
    const std::string& display_name) {
  ignore_broken_pipes();
  auto conn = Connection::open(display_name);
  if (!conn) return std::unexpected(conn.error().message);
  ServerFeatures features = probe_features(*conn);
  if (!features.xtest) return std::unexpected(std::string("the X server has no XTEST extension"));
  std::string name = display_name.empty() ? std::string(DisplayString(conn->get())) : display_name;
  auto shared = std::make_shared<Shared>(std::move(name), std::move(features));
  // The connection that asked stays this thread's: a short-lived program (pavro-tool) then
  // sets up one connection, not two.
  shared->conns.adopt(std::move(*conn));
  return std::unique_ptr<X11Platform>(new X11Platform(std::move(shared)));
}

X11Platform::X11Platform(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), facilities_(std::make_unique<Facilities>(shared_)) {}

X11Platform::~X11Platform() = default;

EventPoster& X11Platform::events() { return facilities_->events; }
Displays& X11Platform::displays() { return facilities_->displays; }
WindowList& X11Platform::windows() { return facilities_->windows; }
Activation& X11Platform::activation() { return facilities_->activation; }
ScreenCapture& X11Platform::capture() { return facilities_->capture; }
EventTaps& X11Platform::taps() { return facilities_->taps; }
Permissions& X11Platform::permissions() { return facilities_->permissions; }
Clock& X11Platform::clock() { return facilities_->clock; }
SystemTools& X11Platform::tools() { return facilities_->tools; }
GlobalHotkeys& X11Platform::hotkeys() { return facilities_->hotkeys; }

const std::string& X11Platform::display_name() const { return shared_->conns.display_name(); }
const ServerFeatures& X11Platform::features() const { return shared_->features; }
XResult<ThreadContext*> X11Platform::thread_context() { return shared_->conns.get(); }

void X11Platform::prepare_thread() {
  if (shared_->conns.get()) shared_->origin();
}
std::pair<int, int> X11Platform::origin() { return shared_->origin(); }

XResult<std::unique_ptr<HotkeyGrabber>> X11Platform::hotkey_grabber(
    HotkeyGrabber::Handler handler) {
  return HotkeyGrabber::start(shared_->conns.display_name(), std::move(handler));
}

CapabilityReport X11Platform::capabilities() {
  const ServerFeatures& f = shared_->features;
  CapabilityReport r;
  r.backend = "x11";
  auto add = [&](Facility fac, bool ok, std::string detail) {
    r.items.push_back({fac, ok, std::move(detail)});
  };
  const bool connected = shared_->conns.get().has_value();
  const std::string wm =
      f.ewmh_manager
          ? "window manager " + (f.manager_name.empty() ? std::string("(unnamed)") : f.manager_name)
          : "no EWMH window manager";
  add(Facility::post_events, connected && f.xtest,
      f.xtest ? "XTEST" : "the server has no XTEST extension");
  add(Facility::pointer, connected, "XQueryPointer");
  add(Facility::displays, connected,
      f.randr_monitors ? "RandR monitors" : "RandR 1.5 missing: the whole screen is one display");
  add(Facility::window_list, connected,
      f.ewmh_manager ? "EWMH client list of the " + wm : wm + ": top-level windows");
  add(Facility::activation, connected,
      f.ewmh_manager ? "_NET_ACTIVE_WINDOW through the " + wm : wm + ": raise and focus directly");
  add(Facility::capture, connected, f.shm ? "MIT-SHM" : "XGetImage (no MIT-SHM)");
  add(Facility::listen_taps, connected && f.record,
      f.record ? "RECORD" : "the server has no RECORD extension");
  add(Facility::active_taps, connected && f.record,
      f.record ? "RECORD with synchronous button grabs" : "the server has no RECORD extension");
  add(Facility::permissions, true, "granted as the server's extensions allow");
  add(Facility::clock, true, "CLOCK_MONOTONIC");
  const bool opener = !DesktopSystemTools::find_program("xdg-open").empty();
  add(Facility::system_tools, opener, opener ? "xdg-open" : "xdg-open not found");
  return r;
}

}  // namespace platform::x11

namespace platform {

std::expected<std::unique_ptr<Platform>, std::string> make_x11_platform(
    const std::string& display_name) {
  auto p = x11::X11Platform::create(display_name);
  if (!p) return std::unexpected(p.error());
  return std::unique_ptr<Platform>(std::move(*p));
}

}  // namespace platform
