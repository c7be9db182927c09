// Factories of the back ends. make_x11_platform is defined by the X11 back end
// (src/platform/x11/, library pavro_platform_x11); make_sim_platform by pavro_platform.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// Connects to the X server `display_name` (empty: $DISPLAY) and answers the real desktop,
// or the reason it cannot be used (no server, a required extension missing, ...).
std::expected<std::unique_ptr<Platform>, std::string> make_x11_platform(
    const std::string& display_name);

// An in-memory desktop: one 1920 x 1080 display at scale 1, no windows, every permission
// granted, the real monotonic clock. Tests use platform::sim::SimPlatform directly to
// script it.
std::unique_ptr<Platform> make_sim_platform();

// A desktop on which every call fails (no displays, no windows, no permission, every post
// refused), named "none"; `reason` is the text of its failures and capabilities. What a
// process without a usable back end gets instead of a simulation that pretends to work.
std::unique_ptr<Platform> make_unavailable_platform(std::string reason);

}  // namespace platform
