// Registration of the four hotkeys: keyboard shortcuts through the framework's
// global-shortcut facility, mouse bindings through the mouse listener. Start-up registers
// them once; a settings change re-binds them, rolling back to the previous set when a
// changed hotkey cannot be registered. Every failure is reported to the pages as
// "hotkey-register-failed" and kept in a process-wide list until the pages collect it.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Start-up: registers the hotkeys of the live settings and reports every failure.
void register_hotkeys(const HotkeyContext& ctx);

// The hotkeys of the live settings in canonical form; the defaults when they cannot be
// normalised (blank, conflicting), without a report.
HotkeyConfig read_hotkeys_from_controller(const HotkeyContext& ctx);

// One registration pass; answers the failures (keyboard ones in action order, then those
// of the mouse listener). Reports nothing itself.
std::vector<RegisterError> register_hotkeys_with_config(const HotkeyContext& ctx,
                                                        const HotkeyConfig& hotkeys);

// Re-binds after the live settings changed from `previous`. Fails with "failed to apply
// hotkeys: {hotkey} ({reason})" when a changed hotkey could not be registered and the
// previous set was restored, or "failed to apply hotkeys and rollback failed: ..." when
// that failed too.
std::expected<void, std::string> rebind_hotkeys(const HotkeyContext& ctx,
                                                const HotkeyConfig& previous);

// Stores a failure, then sends "hotkey-register-failed" {hotkey, reason} to every window.
void emit_hotkey_register_failed(framework::AppHandle& app, std::string_view hotkey,
                                 std::string_view reason);

// Hands over every stored failure, oldest first, and empties the list.
std::vector<HotkeyRegisterFailedPayload> take_hotkey_register_failures();

// The keyboard registrations of each action: `text` with a handler bound to the action.
framework::Result<void> register_start_stop_hotkey(const HotkeyContext& ctx, std::string_view text,
                                                   PressLatch latch);
framework::Result<void> register_panic_hotkey(const HotkeyContext& ctx, std::string_view text,
                                              PressLatch latch);
framework::Result<void> register_record_new_hotkey(const HotkeyContext& ctx, std::string_view text,
                                                   PressLatch latch);
framework::Result<void> register_toggle_window_hotkey(const HotkeyContext& ctx,
                                                      std::string_view text, PressLatch latch);

// Blocks until every keyboard press and release received so far has been handled (its
// action included).
void wait_for_keyboard_actions();

}  // namespace hotkey
