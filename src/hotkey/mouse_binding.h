// Mouse bindings: a hotkey text such as MOUSE_X1 or CTRL+MOUSE_RIGHT binds an action to a
// mouse button pressed with exactly those modifiers. The hotkey service's set of bindings is
// replaced whole by each registration pass and read by the mouse listener.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hotkey/types.h"

namespace hotkey {

// Buttons 0 to 4 and their tokens in hotkey texts.
inline constexpr std::array<std::string_view, 5> mouse_button_tokens{
    "MOUSE_LEFT", "MOUSE_RIGHT", "MOUSE_MIDDLE", "MOUSE_X1", "MOUSE_X2"};

// The modifiers held at a press (meta is the Command / Super key).
struct Modifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct MouseBinding {
  std::string text;  // exactly as configured: what the action receives when it fires
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  HotkeyAction action = HotkeyAction::StartStop;
  std::uint8_t button = 0;

  Modifiers modifiers() const { return {ctrl, alt, shift, meta}; }
  friend bool operator==(const MouseBinding&, const MouseBinding&) = default;
};

// One optional binding per action, indexed by action.
struct MouseBindingSet {
  std::array<std::optional<MouseBinding>, 4> slots{};

  bool empty() const;
  // The first filled slot, in action order, whose button and four modifiers all equal the
  // given ones; null when none.
  const MouseBinding* find_match(std::uint8_t button, const Modifiers& mods) const;
  friend bool operator==(const MouseBindingSet&, const MouseBindingSet&) = default;
};

// The binding a text makes for `action`: every non-empty piece (split at "+", trimmed,
// upper-cased) is a modifier or a button token, and one at least is a button (the last one
// wins). Anything else is no mouse binding: the text is a keyboard shortcut.
std::optional<MouseBinding> parse_mouse_binding(HotkeyAction action, std::string_view text);

// "CTRL", "ALT", "SHIFT", "SUPER" as held, then the button's token, joined by "+".
std::string mouse_combo_text(std::uint8_t button, const Modifiers& mods);

// The bindings in force, shared by the registration passes and the listener's threads.
class MouseBindings {
 public:
  void replace(MouseBindingSet set);
  MouseBindingSet current() const;
  // Whether a binding matches, under the set's lock; allocates nothing.
  bool matches(std::uint8_t button, const Modifiers& mods) const;
  // The text and action of the matching binding, copied out under the set's lock.
  std::optional<std::pair<std::string, HotkeyAction>> matching(std::uint8_t button,
                                                               const Modifiers& mods) const;

 private:
  mutable std::mutex mu_;
  MouseBindingSet set_;
};

}  // namespace hotkey
