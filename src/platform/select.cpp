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

namespace {

bool set(const std::optional<std::string>& v) { return v && !v->empty(); }

constexpr const char* kSimHint = " (PAVRO_PLATFORM=sim runs on a simulated desktop instead)";

}  // namespace

std::expected<Selection, std::string> select_platform(const SelectionInputs& in) {
  if (set(in.forced) && *in.forced == "sim")
    return Selection{make_sim_platform(), "PAVRO_PLATFORM=sim", {}};
  if (set(in.forced) && *in.forced != "x11")
    return std::unexpected("unknown PAVRO_PLATFORM value \"" + *in.forced +
                           "\" (expected x11 or sim)");
  const bool wayland = set(in.wayland_display);
  if (!set(in.display)) {
    if (wayland)
      return std::unexpected("this is a Wayland session (WAYLAND_DISPLAY=" + *in.wayland_display +
                             ") without an X display: DISPLAY is not set, and only X11 windows "
                             "(through XWayland) can be driven" +
                             kSimHint);
    return std::unexpected(std::string("no X display: DISPLAY is not set") + kSimHint);
  }
  auto p = make_x11_platform(*in.display);
  if (!p) {
    // The back end's reason names the display when it could not be opened at all.
    const std::string& why = p.error();
    return std::unexpected((why.find(*in.display) != std::string::npos
                                ? why
                                : "cannot use the X display \"" + *in.display + "\": " + why) +
                           kSimHint);
  }
  Selection s{std::move(*p), "X11 desktop " + *in.display, {}};
  if (set(in.forced)) s.reason = "PAVRO_PLATFORM=x11: " + s.reason;
  if (wayland)
    s.note = "Wayland session (WAYLAND_DISPLAY=" + *in.wayland_display +
             "): working through XWayland on " + *in.display +
             "; only X11 windows can be listed, clicked, typed into and captured, Wayland "
             "windows are out of reach";
  return s;
}

std::expected<Selection, std::string> select_platform() {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return select_platform(
      SelectionInputs{env("PAVRO_PLATFORM"), env("DISPLAY"), env("WAYLAND_DISPLAY")});
}

}  // namespace platform
