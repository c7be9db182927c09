// Monitors (RandR 1.5 monitors) and the pointer, in root-window coordinates.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/x11/connection.h"

namespace platform::x11 {

struct Monitor {
  Atom name = None;  // the monitor's name atom: its identity while it exists
  std::string name_text;
  bool primary = false;
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates, pixels
};

// The active monitors in the server's order. Without RandR, or with no monitor defined,
// the whole screen is one monitor (name atom None).
std::vector<Monitor> list_monitors(Connection& conn);

// The main monitor: the primary one, else the first.
Monitor main_monitor(const std::vector<Monitor>& monitors);

struct PointerState {
  int x = 0, y = 0;     // root coordinates
  unsigned mask = 0;    // buttons and modifiers held
  Window child = None;  // top-level child of the root under the pointer
};
XResult<PointerState> query_pointer(Connection& conn);

}  // namespace platform::x11
