// Choosing the back end at start-up (library pavro_platform_select).
//
// PAVRO_PLATFORM=x11 or sim forces a back end. Otherwise x11 is used when DISPLAY is set and
// its X server can be reached, else the simulated desktop.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {

struct Selection {
  std::unique_ptr<Platform> platform{};
  std::string
      reason{};  // why this back end, e.g. "PAVRO_PLATFORM=sim" or "cannot open display :0: ..."
};

// Selection from explicit inputs: `forced` is PAVRO_PLATFORM's value, `display` DISPLAY's.
// An unknown forced value, or a forced x11 that cannot connect, is an error.
std::expected<Selection, std::string> select_platform(const std::optional<std::string>& forced,
                                                      const std::optional<std::string>& display);

// Selection from the environment.
std::expected<Selection, std::string> select_platform();

// Whether this build contains the X11 back end.
bool x11_backend_built();

}  // namespace platform
