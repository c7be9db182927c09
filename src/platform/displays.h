// The displays of the desktop: which are active, which is the main one, where each lies and
// how many pixels it has per point.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/types.h"

namespace platform {

// A display's current mode: its width in points and in pixels. pixel_width / width is the
// display's scale (2 on a "HiDPI" display).
struct DisplayMode {
  std::uint64_t width = 0;
  std::uint64_t pixel_width = 0;
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

class Displays {
 public:
  virtual ~Displays() = default;

  // The ids of the active displays, in the system's order (the main display need not be
  // first). No value when the list cannot be read; it may also be empty.
  virtual std::optional<std::vector<DisplayId>> active_displays() = 0;

  // The main display: the one whose top-left corner is the origin of global coordinates.
  virtual DisplayId main_display() = 0;

  // A display's bounds in global points; all zero for an id that names no display.
  virtual Rect display_bounds(DisplayId id) = 0;

  // A display's current mode; no value when it cannot be read.
  virtual std::optional<DisplayMode> display_mode(DisplayId id) = 0;
};

}  // namespace platform
