#include "safety/stop_reason.h"

namespace safety {

namespace {

struct ReasonInfo {
  std::string_view text;
  std::string_view name;
  std::uint8_t priority;
};

// Indexed by the reason's ordinal.
constexpr std::array<ReasonInfo, 8> kReasons{{
    {"internal_error", "RateLimitExceeded", 1},
    {"max_duration", "DurationExceeded", 2},
    {"panic_hotkey", "PanicTriggered", 4},
    {"window_not_found", "WindowNotFound", 3},
    {"window_activate_failed", "WindowActivateFailed", 3},
    {"window_not_foreground", "WindowNotForeground", 3},
    {"window_closed", "WindowClosed", 3},
    {"window_target_out_of_bounds", "WindowTargetOutOfBounds", 3},
}};

const ReasonInfo& info(SafetyStopReason reason) {
  const auto i = static_cast<std::size_t>(reason);
  return kReasons[i < kReasons.size() ? i : 0];
}

}  // namespace

std::string_view text(SafetyStopReason reason) { return info(reason).text; }

std::string_view text_or_user_stop(std::optional<SafetyStopReason> reason) {
  return reason ? text(*reason) : std::string_view{"user_stop"};
}

std::string_view name(SafetyStopReason reason) { return info(reason).name; }

std::uint8_t priority(SafetyStopReason reason) { return info(reason).priority; }

bool replaces(std::optional<SafetyStopReason> recorded, SafetyStopReason offered) {
  return !recorded || priority(offered) > priority(*recorded);
}

}  // namespace safety
