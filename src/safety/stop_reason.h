// Why an auto-click run stopped, and which reason a run keeps when several arrive at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace safety {

enum class SafetyStopReason : std::uint8_t {
  RateLimitExceeded = 0,
  DurationExceeded = 1,
  PanicTriggered = 2,
  WindowNotFound = 3,
  WindowActivateFailed = 4,
  WindowNotForeground = 5,
  WindowClosed = 6,
  WindowTargetOutOfBounds = 7,
};

inline constexpr std::array<SafetyStopReason, 8> all_stop_reasons{
    SafetyStopReason::RateLimitExceeded,    SafetyStopReason::DurationExceeded,
    SafetyStopReason::PanicTriggered,       SafetyStopReason::WindowNotFound,
    SafetyStopReason::WindowActivateFailed, SafetyStopReason::WindowNotForeground,
    SafetyStopReason::WindowClosed,         SafetyStopReason::WindowTargetOutOfBounds,
};

// The text that logs, command answers and events show: "internal_error", "max_duration",
// "panic_hotkey", "window_not_found", "window_activate_failed", "window_not_foreground",
// "window_closed", "window_target_out_of_bounds".
std::string_view text(SafetyStopReason reason);

// The text of a final reason, "user_stop" when there is none.
std::string_view text_or_user_stop(std::optional<SafetyStopReason> reason);

// The variant's name ("PanicTriggered"), for console diagnostics.
std::string_view name(SafetyStopReason reason);

// Higher wins: panic 4, the five window reasons 3, maximum duration 2, rate limit 1.
std::uint8_t priority(SafetyStopReason reason);

// Whether `offered` replaces what a run has recorded: always when nothing is recorded,
// otherwise only with a strictly higher priority (the first of equal reasons stays).
bool replaces(std::optional<SafetyStopReason> recorded, SafetyStopReason offered);

}  // namespace safety
