#include "click_controller/points.h"

#include <cmath>
#include <limits>

namespace click_controller {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(v < kMin ? kMin : v > kMax ? kMax : v);
}

// round(v) half away from zero, saturating; NaN gives 0.
std::int32_t round_to_i32(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  if (r >= 2147483648.0f) return static_cast<std::int32_t>(kMax);
  if (r < -2147483648.0f) return static_cast<std::int32_t>(kMin);
  return static_cast<std::int32_t>(r);
}

}  // namespace

std::int32_t truncate_to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return static_cast<std::int32_t>(kMax);
  if (v <= -2147483648.0) return static_cast<std::int32_t>(kMin);
  return static_cast<std::int32_t>(v);  // truncates toward zero
}

ClickPoint pointer_point(const std::optional<platform::Point>& pointer, ClickPoint fallback) {
  if (!pointer) return fallback;
  return {truncate_to_i32(pointer->x), truncate_to_i32(pointer->y)};
}

ClickPoint resolve_screen_point(std::int32_t x, std::int32_t y,
                                const std::optional<pavro::config::TargetMeta>& meta,
                                const std::vector<screen::ScreenInfo>& screens) {
  if (!meta || !meta->device || meta->coord_space != pavro::config::CoordSpace::Logical)
    return {x, y};
  for (const auto& s : screens) {
    if (s.device != *meta->device) continue;
    float scale = s.scale_factor;
    if (!(scale >= 0.01f)) scale = 0.01f;  // also NaN
    const std::int32_t px = round_to_i32(static_cast<float>(x) * scale);
    const std::int32_t py = round_to_i32(static_cast<float>(y) * scale);
    return {saturate(static_cast<std::int64_t>(px) + s.bounds_physical.x),
            saturate(static_cast<std::int64_t>(py) + s.bounds_physical.y)};
  }
  return {x, y};
}

bool inside_window(std::int32_t rel_x, std::int32_t rel_y, window_guard::ScreenPoint origin,
                   const window_guard::WindowRect& rect) {
  const std::int64_t rx = rel_x, ry = rel_y;
  return std::int64_t{rect.left} - origin.x <= rx && rx < std::int64_t{rect.right} - origin.x &&
         std::int64_t{rect.top} - origin.y <= ry && ry < std::int64_t{rect.bottom} - origin.y;
}

std::expected<WindowPoint, WindowPointError> place_window_point(
    platform::Platform& p, const pavro::config::WindowGuardSpec& window, std::int32_t rel_x,
    std::int32_t rel_y) {
  constexpr int kAttempts = 3;
  const auto guard_failed = [](window_guard::WindowGuardError e) {
    return std::unexpected(WindowPointError{e});
  };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto origin = window_guard::client_point_to_screen(p, window, 0, 0);
    if (!origin) return guard_failed(origin.error());
    auto rect = window_guard::window_rect(p, window);
    if (!rect) return guard_failed(rect.error());
    if (inside_window(rel_x, rel_y, *origin, *rect)) {
      auto at = window_guard::client_point_to_screen(p, window, rel_x, rel_y);
      if (!at) return guard_failed(at.error());
      return WindowPoint{{at->x, at->y}, *rect};
    }
    auto again = window_guard::client_point_to_screen(p, window, 0, 0);
    if (!again) return guard_failed(again.error());
    if (*again == *origin) break;  // read at one place: the point is outside
  }
  return std::unexpected(WindowPointError{});
}

}  // namespace click_controller
