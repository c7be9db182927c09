#include "platform/select.h"

#include <cstdlib>

#include "platform/backends.h"

namespace platform {

#ifndef PAVRO_HAVE_X11_BACKEND
// This build has no X11 back end.
std::expected<std::unique_ptr<Platform>, std::string> make_x11_platform(const std::string&) {
  return std::unexpected(std::string("the X11 back end is not part of this build"));
}
bool x11_backend_built() { return false; }
#else
bool x11_backend_built() { return true; }
#endif

std::expected<Selection, std::string> select_platform(const std::optional<std::string>& forced,
                                                      const std::optional<std::string>& display) {
  if (forced && !forced->empty()) {
    if (*forced == "sim") return Selection{make_sim_platform(), "PAVRO_PLATFORM=sim"};
    if (*forced == "x11") {
      auto p = make_x11_platform(display.value_or(""));
      if (!p)
        return std::unexpected("PAVRO_PLATFORM=x11, but the X11 desktop cannot be used: " +
                               p.error());
      return Selection{std::move(*p), "PAVRO_PLATFORM=x11"};
    }
    return std::unexpected("unknown PAVRO_PLATFORM value \"" + *forced +
                           "\" (expected x11 or sim)");
  }
  if (!display || display->empty())
    return Selection{make_sim_platform(), "DISPLAY is not set: using the simulated desktop"};
  auto p = make_x11_platform(*display);
  if (!p)
    return Selection{make_sim_platform(),
                     "X11 desktop unavailable (" + p.error() + "): using the simulated desktop"};
  return Selection{std::move(*p), "X11 desktop " + *display};
}

std::expected<Selection, std::string> select_platform() {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return select_platform(env("PAVRO_PLATFORM"), env("DISPLAY"));
}

}  // namespace platform
