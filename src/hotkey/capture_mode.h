// Capture mode, used by the hotkey editor: while it is on, every hotkey that fires and every
// mouse button press is reported as a hotkey text in "hotkey-capture-input", and no hotkey
// action runs (except that panic still stops a click run that is going).
//
// Because capture mode swallows every mouse button on the desktop, it never outlives its
// use: it ends by itself after a time limit (30 s from the last switch-on) and as soon as
// the main window, whose page asked for it, no longer exists.
#pragma once

#include <chrono>

#include "hotkey/types.h"

namespace hotkey {

inline constexpr std::chrono::milliseconds kCaptureModeLimit{30'000};

bool capture_mode_enabled();

// The command set_hotkey_capture_mode: switches the mode; switching on starts the mouse
// listener and reports its failure as "hotkey-register-failed" with the hotkey
// "MOUSE_HOTKEY_CAPTURE" (the mode stays on for keyboard hotkeys). Never fails.
void set_hotkey_capture_mode(const HotkeyContext& ctx, bool enabled);

namespace testing {
// The time limit of capture mode (default kCaptureModeLimit) and how often the main window
// is looked for (default 250 ms).
void set_capture_mode_timing(std::chrono::milliseconds limit, std::chrono::milliseconds poll);
}  // namespace testing

}  // namespace hotkey
