// The active displays of the desktop, as the click controller and the `list_screens`
// command see them. Nothing is kept: every call asks the platform afresh.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "json/codec.h"
#include "platform/platform.h"

namespace screen {

// A rectangle in global display coordinates (points).
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

constexpr auto json_description(pavro::json::Tag<ScreenRect>) {
  namespace j = pavro::json;
  return j::record<ScreenRect>("ScreenRect", j::field("x", &ScreenRect::x),
                               j::field("y", &ScreenRect::y), j::field("width", &ScreenRect::width),
                               j::field("height", &ScreenRect::height));
}

// One display.
struct ScreenInfo {
  std::uint32_t id = 0;        // the platform's display id
  std::string name;            // "Display {index}"
  std::string device;          // "CGDisplay-{id}": how a display is found again
  std::uint32_t index = 0;     // position in the list, from 1
  float scale_factor = 1.0f;   // pixels per point, at least 0.01
  bool is_primary = false;     // the main display
  bool dpi_aware = true;       // always true
  ScreenRect bounds_physical;  // the display's bounds in global points
  ScreenRect bounds_logical;   // bounds_physical divided by the scale factor
  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

constexpr auto json_description(pavro::json::Tag<ScreenInfo>) {
  namespace j = pavro::json;
  using S = ScreenInfo;
  return j::record<S>("ScreenInfo", j::field("id", &S::id), j::field("name", &S::name),
                      j::field("device", &S::device), j::field("index", &S::index),
                      j::field("scaleFactor", &S::scale_factor),
                      j::field("isPrimary", &S::is_primary), j::field("dpiAware", &S::dpi_aware),
                      j::field("boundsPhysical", &S::bounds_physical),
                      j::field("boundsLogical", &S::bounds_logical));
}

// The active displays in the platform's order, numbered from 1. Never empty: when the
// display list cannot be read, or is empty, the main display alone (index 1).
std::vector<ScreenInfo> list_screens(platform::Platform& p);
std::vector<ScreenInfo> list_screens();  // on platform::current()

// Whether the global point (x, y) lies on one of the active displays (a display holds
// [x, x + width) by [y, y + height)); the main display alone counts when the display list
// cannot be read or is empty. Every pointer action asks this before it posts anything: the
// pointer cannot be shown off every display, and the windowing system would pin such a point
// to an edge or wrap it onto another place.
bool point_on_display(platform::Platform& p, std::int32_t x, std::int32_t y);

// The same for many points: the display areas read once, then each point checked on them.
std::vector<platform::Rect> display_areas(platform::Platform& p);
bool point_on_display(std::span<const platform::Rect> areas, std::int32_t x, std::int32_t y);

// "point (x, y) is off every display": the detail of the refusal.
std::string off_display_text(std::int32_t x, std::int32_t y);

// One display's record; `index` is the caller's.
ScreenInfo build_screen_info(platform::Platform& p, platform::DisplayId id, std::uint32_t index);

// The scale of a display mode: pixel width / width as 32-bit floats, 1 without a mode or
// with a width of 0, and never below 0.01.
float scale_of_mode(const std::optional<platform::DisplayMode>& mode);

// A physical bound in logical units: divided by the scale as a 32-bit float, rounded half
// away from zero, saturating at the signed 32-bit limits (NaN gives 0).
std::int32_t to_logical(std::int32_t physical, float scale);

}  // namespace screen
