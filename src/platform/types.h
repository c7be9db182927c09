// Small value types shared by every facility of the platform layer.
//
// Coordinates are global desktop coordinates in points: the origin is the top-left corner of
// the main display, x grows to the right and y downwards; displays left of or above the main
// display have negative origins. A display with scale 2 ("HiDPI") has two pixels per point.
#pragma once

#include <cstdint>

namespace platform {

// A process id. Only values above 0 name a process.
using Pid = std::int32_t;

// A window number as the window list reports it (0 names no window).
using WindowNumber = std::uint32_t;

// A display id (0 names no display).
using DisplayId = std::uint32_t;

// A point in global coordinates, in points; fractional where the system reports fractions.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle in global coordinates, in points.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace platform
