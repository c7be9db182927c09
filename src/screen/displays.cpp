#include "screen/displays.h"

#include <cmath>
#include <limits>

#include "screen/window_values.h"

namespace screen {

float scale_of_mode(const std::optional<platform::DisplayMode>& mode) {
  float scale = 1.0f;
  if (mode && mode->width != 0)
    scale = static_cast<float>(mode->pixel_width) / static_cast<float>(mode->width);
  if (!(scale > 0.01f)) scale = 0.01f;
  return scale;
}

std::int32_t to_logical(std::int32_t physical, float scale) {
  const float r = std::round(static_cast<float>(physical) / scale);
  if (std::isnan(r)) return 0;
  if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

ScreenInfo build_screen_info(platform::Platform& p, platform::DisplayId id, std::uint32_t index) {
  auto& displays = p.displays();
  const platform::Rect b = displays.display_bounds(id);
  ScreenInfo info;
  info.id = id;
  info.index = index;
  info.name = "Display " + std::to_string(index);
  info.device = "CGDisplay-" + std::to_string(id);
  info.bounds_physical = {clamp_to_i32(b.x), clamp_to_i32(b.y), clamp_to_i32(b.width),
                          clamp_to_i32(b.height)};
  info.scale_factor = scale_of_mode(displays.display_mode(id));
  info.is_primary = id == displays.main_display();
  info.dpi_aware = true;
  const auto& ph = info.bounds_physical;
  const float s = info.scale_factor;
  info.bounds_logical = {to_logical(ph.x, s), to_logical(ph.y, s), to_logical(ph.width, s),
                         to_logical(ph.height, s)};
  return info;
}

std::vector<ScreenInfo> list_screens(platform::Platform& p) {
  auto ids = p.displays().active_displays();
  if (!ids || ids->empty()) return {build_screen_info(p, p.displays().main_display(), 1)};
  std::vector<ScreenInfo> out;
  out.reserve(ids->size());
  for (std::size_t i = 0; i < ids->size(); ++i)
    out.push_back(build_screen_info(p, (*ids)[i], static_cast<std::uint32_t>(i + 1)));
  return out;
}

std::vector<ScreenInfo> list_screens() { return list_screens(platform::current()); }

std::vector<platform::Rect> display_areas(platform::Platform& p) {
  auto& displays = p.displays();
  auto ids = displays.active_displays();
  if (!ids || ids->empty()) return {displays.display_bounds(displays.main_display())};
  std::vector<platform::Rect> out;
  out.reserve(ids->size());
  for (platform::DisplayId id : *ids) out.push_back(displays.display_bounds(id));
  return out;
}

bool point_on_display(std::span<const platform::Rect> areas, std::int32_t x, std::int32_t y) {
  for (const platform::Rect& b : areas)
    if (b.width > 0 && b.height > 0 && x >= b.x && x < b.x + b.width && y >= b.y &&
        y < b.y + b.height)
      return true;
  return false;
}

bool point_on_display(platform::Platform& p, std::int32_t x, std::int32_t y) {
  return point_on_display(display_areas(p), x, y);
}

std::string off_display_text(std::int32_t x, std::int32_t y) {
  return "point (" + std::to_string(x) + ", " + std::to_string(y) + ") is off every display";
}

}  // namespace screen
