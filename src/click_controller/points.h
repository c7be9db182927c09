// Point arithmetic of the click controller: pointer positions to whole points, points taken
// in a display's logical space to global points, and window-relative points. Every result
// saturates at the signed 32-bit limits instead of wrapping.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "config/mode_state.h"
#include "platform/platform.h"
#include "platform/types.h"
#include "screen/displays.h"
#include "window_guard/window_guard.h"

namespace click_controller {

struct ClickPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ClickPoint&, const ClickPoint&) = default;
};

// Truncated toward zero, saturating; NaN gives 0.
std::int32_t truncate_to_i32(double v);

// The pointer position in whole points; `fallback` when it could not be read.
ClickPoint pointer_point(const std::optional<platform::Point>& pointer, ClickPoint fallback);

// A screen-point target's point in global points: converted from the logical space of the
// display named by `meta.device` when `meta` says "logical" and that display exists
// (x * scale rounded half away from zero, plus the display's physical origin; the scale
// at least 0.01); otherwise (x, y) as stored.
ClickPoint resolve_screen_point(std::int32_t x, std::int32_t y,
                                const std::optional<pavro::config::TargetMeta>& meta,
                                const std::vector<screen::ScreenInfo>& screens);

// Whether a window-relative point lies inside the window: left - x0 <= rel_x < right - x0
// and top - y0 <= rel_y < bottom - y0, where (x0, y0) is the window's client origin.
bool inside_window(std::int32_t rel_x, std::int32_t rel_y, window_guard::ScreenPoint origin,
                   const window_guard::WindowRect& rect);

// A window-relative point placed on the screen, and the window's rectangle.
struct WindowPoint {
  ClickPoint point;
  window_guard::WindowRect rect;
};

// Why a window-relative point could not be placed: the window check failed (`guard`), or
// the point lies outside the window (no `guard`).
struct WindowPointError {
  std::optional<window_guard::WindowGuardError> guard;
};

// Places (rel_x, rel_y) of `window` on the screen: the window's client origin and rectangle,
// the bounds check above, then the point. The origin and the rectangle are separate reads of
// the live window, so a window being moved can give an origin and a rectangle of two
// different places; a point that looks outside is therefore only reported once the origin
// reads the same again after the rectangle (a few attempts), and a moving window is never
// taken for one the point has left.
std::expected<WindowPoint, WindowPointError> place_window_point(
    platform::Platform& p, const pavro::config::WindowGuardSpec& window, std::int32_t rel_x,
    std::int32_t rel_y);

}  // namespace click_controller
