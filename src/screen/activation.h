// Bringing a target window's application to the front, and un-minimising and raising its
// windows when the window is not on screen.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/targets.h"
#include "platform/platform.h"

namespace screen {

inline constexpr std::string_view kActivateFailed = "activate_failed";
inline constexpr std::string_view kAccessibilityPermissionDenied =
    "ACCESSIBILITY_PERMISSION_DENIED";

// The window-list entry of one window: the first dictionary of the single-window query
// whose window number is a whole number below 2^32 equal to `window`. Nothing when the
// query fails or no entry matches.
std::optional<platform::Dictionary> window_info_for_id(platform::Platform& p, std::uint32_t window);

// Activates the application of the guard's window (its number is the low 32 bits of `hwnd`),
// or of the guard's `pid` when the window is unknown. When the window is on screen this is
// all, and the answer comes after a 30 ms settling pause; otherwise the application is made
// frontmost through accessibility and its windows are un-minimised and raised, followed by
// an 80 ms pause. Errors: "activate_failed" when there is neither a window nor a usable pid
// (answered at once) or, unless the window is on screen, when no process has that pid (0
// included), "ACCESSIBILITY_PERMISSION_DENIED" when the application cannot be made
// frontmost or its windows cannot be read. Other failures are absorbed. The pauses use the
// platform's clock.
std::expected<void, std::string> activate_window(platform::Platform& p,
                                                 const pavro::config::WindowGuardSpec& spec);
std::expected<void, std::string> activate_window(const pavro::config::WindowGuardSpec& spec);

}  // namespace screen
