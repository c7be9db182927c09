// Global keyboard shortcuts: a key with exact modifiers claimed for the whole desktop, so
// that pressing it anywhere reaches this program and no other application.
//
// A shortcut keeps working whatever lock keys (Caps Lock, Num Lock) are on. A combination
// that another program holds already is refused, with a text that says so.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/keycodes.h"

namespace platform {

// One press or release of a claimed shortcut.
struct HotkeyEvent {
  bool pressed = false;  // false: the release
  bool repeat = false;   // a press while the key is still held (auto-repeat)
};

// Called on a thread of the facility's choosing, one event at a time, in the order the
// events happened. Must return quickly.
using HotkeyHandler = std::function<void(const HotkeyEvent&)>;

using HotkeyId = std::uint64_t;

class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;

  // Claims `keysym` with exactly the modifiers in `flags` (event_flags::shift, control,
  // alternate, command; other bits are ignored). Answers the registration's id, or a
  // readable reason: the keyboard has no such key, another program holds the combination,
  // the display is gone.
  virtual std::expected<HotkeyId, std::string> register_hotkey(Keysym keysym, std::uint64_t flags,
                                                               HotkeyHandler handler) = 0;
  // Releases one registration; unknown ids are ignored. Its handler is not called after
  // this returns.
  virtual void unregister_hotkey(HotkeyId id) = 0;
  // Releases every registration made through this object.
  virtual void unregister_all() = 0;
};

}  // namespace platform
