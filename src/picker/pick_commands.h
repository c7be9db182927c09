// The target-picking commands. Picking a click target interactively is not offered on this
// platform: `pick_target_once` checks its arguments and answers an error text, and
// `cancel_pick_target` does nothing. The web interface chooses targets by other means
// (a screen point and get_window_guard_for_point).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace picker {

inline constexpr std::string_view kPickUnsupported =
    "target picking is only supported on Windows for now";

// The handler, with its arguments already read: always the error text above. Touches
// nothing.
std::expected<nlohmann::json, std::string> pick_target_once(std::optional<bool> window_anchored,
                                                            std::optional<bool> capture_snapshot);

// The command from its JSON argument object: `windowAnchored` then `captureSnapshot`, each
// an optional boolean (absent or null: false). A present value of another type answers
// "invalid args `{key}` for command `pick_target_once`: {reason}"; otherwise the handler's
// answer.
std::expected<nlohmann::json, std::string> pick_target_once_command(const nlohmann::json& args);

// Does nothing and answers null, whatever the arguments.
nlohmann::json cancel_pick_target();
std::expected<nlohmann::json, std::string> cancel_pick_target_command(const nlohmann::json& args);

}  // namespace picker
