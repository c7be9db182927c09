#include "tools/builtins/mouse_move.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tools::builtins {

std::int32_t round_pointer_coordinate(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

ToolSchema MouseMoveTool::schema() const {
  return {"mouse_move", "move mouse cursor to an absolute screen position",
          Json{{"type", "object"},
               {"properties",
                {{"window", plain_window_schema("window info")},
                 {"x", {{"type", "number"}, {"description", "absolute screen x"}}},
                 {"y", {{"type", "number"}, {"description", "absolute screen y"}}},
                 {"dx", {{"type", "number"}, {"description", "relative delta x"}}},
                 {"dy", {{"type", "number"}, {"description", "relative delta y"}}},
                 {"relative",
                  {{"type", "boolean"}, {"description", "whether to use relative movement"}}}}},
               {"required", {"window"}}}};
}

ToolResult MouseMoveTool::invoke(const ToolContext& ctx, Json args) const {
  platform::Platform& p = platform_.get();
  Stopwatch watch(p.clock());
  auto fail = [&](std::string_view code) {
    return ToolResult::fail(std::string(code), watch.elapsed_ms());
  };

  auto window = window_spec_from_args(args);
  if (!window) return fail(kMissingWindow);
  const Json* rel = member(args, "relative");
  const bool relative = rel != nullptr && rel->is_boolean() && rel->get<bool>();
  std::int32_t a = 0, b = 0;
  if (relative) {
    auto dx = coordinate_argument(args, "dx");
    if (!dx) return coordinate_failure(dx.error(), "MISSING_DX", watch.elapsed_ms());
    auto dy = coordinate_argument(args, "dy");
    if (!dy) return coordinate_failure(dy.error(), "MISSING_DY", watch.elapsed_ms());
    a = *dx;
    b = *dy;
  } else {
    auto x = coordinate_argument(args, "x");
    if (!x) return coordinate_failure(x.error(), kMissingX, watch.elapsed_ms());
    auto y = coordinate_argument(args, "y");
    if (!y) return coordinate_failure(y.error(), kMissingY, watch.elapsed_ms());
    a = *x;
    b = *y;
  }
  args = nullptr;

  if (auto refused = check_window(*guard_, ctx, *window)) return fail(std::move(*refused));
  if (!may_post_input(p)) return fail(screen::kAccessibilityPermissionDenied);

  platform::MouseEvent event;
  event.type = platform::EventType::mouse_moved;
  event.button = platform::mouse_button::left;
  if (relative) {
    auto at = p.events().pointer_location();
    if (!at) return fail("CURRENT_CURSOR_UNKNOWN");
    // Added exactly: a target beyond the 32-bit range is off every display below, never
    // wrapped round onto the other side of the screen.
    const std::int64_t tx = std::int64_t{round_pointer_coordinate(at->x)} + a;
    const std::int64_t ty = std::int64_t{round_pointer_coordinate(at->y)} + b;
    event.location = {static_cast<double>(tx), static_cast<double>(ty)};
    event.delta_x = a;
    event.delta_y = b;
  } else {
    event.location = {static_cast<double>(a), static_cast<double>(b)};
  }
  if (auto off = event_off_display(p, std::span(&event, 1)))
    return ToolResult::refuse(std::string(kPointOffDisplay), std::move(*off), watch.elapsed_ms());
  if (!p.events().post_mouse_event(event)) return fail(kCgEventFailed);

  Json data = relative ? Json{{"dx", a}, {"dy", b}, {"mode", "relative"}, {"status", "moved"}}
                       : Json{{"mode", "absolute"}, {"status", "moved"}, {"x", a}, {"y", b}};
  return ToolResult::ok(std::move(data), watch.elapsed_ms());
}

}  // namespace tools::builtins
