// Posting input to the X server: synthetic mouse, wheel and key events through XTEST,
// with points in global coordinates turned into root pixels, and text typed through the
// keymap. Everything here is X11Events, the platform's EventPoster.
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
#include <array>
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

  std::expected<void, GroupPostError> post_mouse_stream(std::span<const MouseEvent> events,
                                                        bool at_pointer) override {
    // A click's press and release, as the click loop posts them: no allocation, no wait.
    std::array<PointerStep, 4> steps{};
    if (events.empty() || events.size() > steps.size() ||
        !std::all_of(events.begin(), events.end(), batchable))
      return post_mouse_events(events);
    auto ctx = s_.conns.get();
    if (!ctx || !(*ctx)->poster)
      return std::unexpected(GroupPostError{0, PostError::source_unavailable});
    for (std::size_t i = 0; i < events.size(); ++i) {
      auto m = make_mouse(events[i]);
      if (!m) return std::unexpected(GroupPostError{i, m.error()});
      steps[i] = {m->x, m->y, m->button, m->down, at_pointer && m->button != 0};
    }
    // Looked up again, as in post_mouse_event.
    ctx = s_.conns.get();
    if (!ctx || !(*ctx)->poster)
      return std::unexpected(GroupPostError{0, PostError::source_unavailable});
    if (auto sent = (*ctx)->poster->pointer_steps({steps.data(), events.size()}, false); !sent)
      return std::unexpected(GroupPostError{sent.error().index, PostError::event_unavailable});
    return {};
  }

  void settle_posted() override {
    auto ctx = s_.conns.get();
    if (ctx && (*ctx)->poster) (*ctx)->poster->flush();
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

}  // namespace

std::unique_ptr<EventPoster> make_x11_events(X11Platform::Shared& s) {
  return std::make_unique<X11Events>(s);
}

}  // namespace platform::x11
