// Event taps: listening to (and, for active taps, swallowing) the user's input through
// RECORD and button grabs, with the raw device events turned into the platform's input
// events. Each tap has a connection of its own and keeps the shared state alive.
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

}  // namespace

std::unique_ptr<EventTaps> make_x11_taps(std::shared_ptr<X11Platform::Shared> s) {
  return std::make_unique<X11Taps>(std::move(s));
}

}  // namespace platform::x11
