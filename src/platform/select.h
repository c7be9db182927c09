// Choosing the back end at start-up (library pavro_platform_select).
//
// PAVRO_PLATFORM=sim selects the simulated desktop, and nothing else does: a missing, wrong or
// dead DISPLAY is an error that names the display, never a silent switch to a desktop where
// clicks and keys go nowhere. Otherwise (PAVRO_PLATFORM unset or x11) the X server of DISPLAY
// is used. Under a Wayland session (WAYLAND_DISPLAY set) that is XWayland, and only X11
// windows can be seen and driven: the selection says so in its note.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {

struct Selection {
  std::unique_ptr<Platform> platform{};
  std::string reason{};  // why this back end, e.g. "PAVRO_PLATFORM=sim" or "X11 desktop :0"
  std::string note{};    // what the user should know about it (empty: nothing), e.g. Wayland
};

// The environment the selection reads.
struct SelectionInputs {
  std::optional<std::string> forced{};           // PAVRO_PLATFORM
  std::optional<std::string> display{};          // DISPLAY
  std::optional<std::string> wayland_display{};  // WAYLAND_DISPLAY
};

// Selection from explicit inputs. An unknown forced value, or an X display that is not set or
// cannot be opened, is an error naming the value.
std::expected<Selection, std::string> select_platform(const SelectionInputs& in);

// Selection from the environment.
std::expected<Selection, std::string> select_platform();

// Whether this build contains the X11 back end.
bool x11_backend_built();

}  // namespace platform
