// Registration of the four hotkeys: keyboard shortcuts through the framework's
// global-shortcut facility, mouse bindings through the mouse listener. Start-up registers
// them once; a settings change re-binds them, rolling back to the previous set when a
// changed hotkey cannot be registered. Every failure is reported to the pages as
// "hotkey-register-failed" and kept by the hotkey service until the pages collect it.
//
// The passes themselves are the hotkey service's (service.h); these are the stateless parts.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "framework/global_shortcuts.h"
#include "hotkey/types.h"

namespace hotkey {

// One flag per keyboard hotkey, set by a press and cleared by its release: an action runs at
// most once per physical press.
using PressLatch = std::shared_ptr<std::atomic<bool>>;

// Whether a keyboard combination types text: a key that types a character (letters, digits,
// symbols, space, in any layout) or Enter, Tab or Backspace, with no modifier but Shift. Such a
// combination is never registered, or every such key typed anywhere would be swallowed;
// function, keypad, navigation and media keys stay allowed on their own.
bool types_text(const framework::Shortcut& shortcut);
// The reason a text that types text is refused with: "{text} types text without CTRL, ALT or
// SUPER".
std::string typing_key_refusal(std::string_view text);

// The hotkeys of the live settings in canonical form; the defaults when they cannot be
// normalised (blank, conflicting), without a report.
HotkeyConfig read_hotkeys_from_controller(const HotkeyContext& ctx);

}  // namespace hotkey
