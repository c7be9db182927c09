// What a hotkey does once it has fired, from a keyboard shortcut or a mouse binding, and
// the events hotkeys send to the web pages.
//
// Start/stop and record-new only send an event that the page of the main window answers
// through the ordinary commands; panic stops the click engine directly and announces the new
// status; toggle-window hides or shows the main window. While capture mode is on, a hotkey
// is only reported ("hotkey-capture-input") and runs nothing; panic still stops a click run
// that is going.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/window.h"
#include "hotkey/types.h"

namespace hotkey {

inline constexpr std::string_view kMainWindowLabel = "new";

// Runs one action; `text` is the configured text of the shortcut or binding that fired.
void dispatch_hotkey_action(const HotkeyContext& ctx, HotkeyAction action, std::string_view text);

// The panic stop: logs, stops the click run with the panic reason, sends "status-changed"
// and prints the panic line with `text`.
void run_panic(const HotkeyContext& ctx, std::string_view text);

// The window hotkey events go through: the main window when it exists, else null.
std::shared_ptr<framework::Window> resolve_hotkey_window(const HotkeyContext& ctx);

// Sends one "hotkey-capture-input" {hotkey: text}.
void emit_hotkey_capture_input(const HotkeyContext& ctx, std::string_view text);

// Records the main window as the hotkey window; answers its label.
void set_active_window();
std::string active_window_label();

}  // namespace hotkey
