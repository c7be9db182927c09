#include "platform/x11/screens.h"

#include <X11/extensions/Xrandr.h>

namespace platform::x11 {

std::vector<Monitor> list_monitors(Connection& conn) {
  Display* d = conn.get();
  std::vector<Monitor> out;
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!conn.alive()) return out;
  if (XRRQueryExtension(d, &ev, &err) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    ErrorTrap trap(d);
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(d, conn.root(), True, &n);
    if (mons && !trap.first_error()) {
      for (int i = 0; i < n; ++i) {
        Monitor m;
        m.name = mons[i].name;
        if (char* text = mons[i].name ? XGetAtomName(d, mons[i].name) : nullptr) {
          m.name_text = text;
          XFree(text);
        }
        m.primary = mons[i].primary != 0;
        m.x = mons[i].x;
        m.y = mons[i].y;
        m.width = mons[i].width;
        m.height = mons[i].height;
        if (m.width > 0 && m.height > 0) out.push_back(std::move(m));
      }
    }
    if (mons) XRRFreeMonitors(mons);
  }
  if (out.empty()) {
    Monitor whole;
    whole.primary = true;
    whole.name_text = "screen";
    whole.width = conn.screen_width();
    whole.height = conn.screen_height();
    out.push_back(whole);
  }
  return out;
}

Monitor main_monitor(const std::vector<Monitor>& monitors) {
  for (const Monitor& m : monitors)
    if (m.primary) return m;
  return monitors.empty() ? Monitor{} : monitors.front();
}

XResult<PointerState> query_pointer(Connection& conn) {
  Window root_ret = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!conn.alive()) return std::unexpected(XFailure{"X connection lost"});
  ErrorTrap trap(conn.get());
  if (!XQueryPointer(conn.get(), conn.root(), &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
    return std::unexpected(XFailure{"the pointer is on another screen"});
  if (auto e = trap.first_error()) return std::unexpected(ErrorTrap::failure("pointer query", *e));
  return PointerState{rx, ry, mask, child};
}

}  // namespace platform::x11
