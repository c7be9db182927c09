#include "tools/builtins/mouse_move.h"

#include <cmath>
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
    auto dx = read_coordinate(args, "dx");
    if (!dx) return fail("MISSING_DX");
    auto dy = read_coordinate(args, "dy");
    if (!dy) return fail("MISSING_DY");
    a = *dx;
    b = *dy;
  } else {
    auto x = read_coordinate(args, "x");
    if (!x) return fail(kMissingX);
    auto y = read_coordinate(args, "y");
    if (!y) return fail(kMissingY);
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
    // Wrapping 32-bit addition, as the offsets are applied to whole points.
    auto wrap_add = [](std::int32_t base, std::int32_t d) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) +
                                       static_cast<std::uint32_t>(d));
    };
    const std::int32_t tx = wrap_add(round_pointer_coordinate(at->x), a);
    const std::int32_t ty = wrap_add(round_pointer_coordinate(at->y), b);
    event.location = {static_cast<double>(tx), static_cast<double>(ty)};
    event.delta_x = a;
    event.delta_y = b;
  } else {
    event.location = {static_cast<double>(a), static_cast<double>(b)};
  }
  if (!events_on_display(p, std::span(&event, 1))) return fail(kPointOffDisplay);
  if (!p.events().post_mouse_event(event)) return fail(kCgEventFailed);

  Json data = relative ? Json{{"dx", a}, {"dy", b}, {"mode", "relative"}, {"status", "moved"}}
                       : Json{{"mode", "absolute"}, {"status", "moved"}, {"x", a}, {"y", b}};
  return ToolResult::ok(std::move(data), watch.elapsed_ms());
}

}  // namespace tools::builtins
