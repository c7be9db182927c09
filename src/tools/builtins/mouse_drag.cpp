#include "tools/builtins/mouse_drag.h"

namespace tools::builtins {

using platform::EventType;

DragButton drag_button_from_str(std::optional<std::string_view> text) {
  if (text == "right") return DragButton::Right;
  if (text == "middle") return DragButton::Middle;
  return DragButton::Left;
}

std::string_view drag_button_name(DragButton button) {
  switch (button) {
    case DragButton::Right:
      return "Right";
    case DragButton::Middle:
      return "Middle";
    case DragButton::Left:
      break;
  }
  return "Left";
}

namespace {

struct ButtonEvents {
  EventType down, dragged, up;
  std::uint32_t number;
};

ButtonEvents events_of(DragButton button) {
  switch (button) {
    case DragButton::Right:
      return {EventType::right_mouse_down, EventType::right_mouse_dragged,
              EventType::right_mouse_up, 1};
    case DragButton::Middle:
      return {EventType::other_mouse_down, EventType::other_mouse_dragged,
              EventType::other_mouse_up, 2};
    case DragButton::Left:
      break;
  }
  return {EventType::left_mouse_down, EventType::left_mouse_dragged, EventType::left_mouse_up, 0};
}

platform::MouseEvent mouse(EventType type, std::uint32_t button, std::int32_t x, std::int32_t y) {
  platform::MouseEvent e;
  e.type = type;
  e.location = {static_cast<double>(x), static_cast<double>(y)};
  e.button = button;
  return e;
}

}  // namespace

std::vector<platform::MouseEvent> drag_events(
    DragButton button, std::int32_t from_x, std::int32_t from_y, std::int32_t to_x,
    std::int32_t to_y, const std::vector<std::pair<std::int32_t, std::int32_t>>& points) {
  const ButtonEvents be = events_of(button);
  std::vector<platform::MouseEvent> out;
  out.reserve(points.size() + 3);
  out.push_back(mouse(be.down, be.number, from_x, from_y));
  for (const auto& [x, y] : points) out.push_back(mouse(be.dragged, be.number, x, y));
  if (points.empty() || points.back() != std::pair{to_x, to_y})
    out.push_back(mouse(be.dragged, be.number, to_x, to_y));
  out.push_back(mouse(be.up, be.number, to_x, to_y));
  return out;
}

ToolSchema MouseDragTool::schema() const {
  return {
      "mouse_drag", "drag mouse from one point to another",
      Json{{"type", "object"},
           {"properties",
            {{"window", plain_window_schema("window info")},
             {"from_x", {{"type", "number"}}},
             {"from_y", {{"type", "number"}}},
             {"to_x", {{"type", "number"}}},
             {"to_y", {{"type", "number"}}},
             {"points",
              {{"type", "array"},
               {"items",
                {{"type", "object"},
                 {"properties", {{"x", {{"type", "number"}}}, {"y", {{"type", "number"}}}}},
                 {"required", {"x", "y"}}}}}},
             {"button",
              {{"type", "string"}, {"enum", {"left", "right", "middle"}}, {"default", "left"}}}}},
           {"required", {"window", "from_x", "from_y", "to_x", "to_y"}}}};
}

ToolResult MouseDragTool::invoke(const ToolContext& ctx, Json args) const {
  platform::Platform& p = platform_.get();
  Stopwatch watch(p.clock());
  auto fail = [&](std::string_view code) {
    return ToolResult::fail(std::string(code), watch.elapsed_ms());
  };

  auto window = window_spec_from_args(args);
  if (!window) return fail(kMissingWindow);
  auto from_x = coordinate_argument(args, "from_x");
  if (!from_x) return coordinate_failure(from_x.error(), "MISSING_FROM_X", watch.elapsed_ms());
  auto from_y = coordinate_argument(args, "from_y");
  if (!from_y) return coordinate_failure(from_y.error(), "MISSING_FROM_Y", watch.elapsed_ms());
  auto to_x = coordinate_argument(args, "to_x");
  if (!to_x) return coordinate_failure(to_x.error(), "MISSING_TO_X", watch.elapsed_ms());
  auto to_y = coordinate_argument(args, "to_y");
  if (!to_y) return coordinate_failure(to_y.error(), "MISSING_TO_Y", watch.elapsed_ms());

  // A point that is not an object of two integers is left out; one beyond the 32-bit range
  // refuses the drag, as it would otherwise be cut to somewhere else on the screen.
  std::vector<std::pair<std::int32_t, std::int32_t>> points;
  if (const Json* list = member(args, "points"); list != nullptr && list->is_array()) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& element = (*list)[i];
      const std::string at = "points[" + std::to_string(i) + "].";
      auto x = coordinate_argument(element, "x", at + "x");
      auto y = coordinate_argument(element, "y", at + "y");
      for (const auto* v : {&x, &y}) {
        if (!*v && v->error().out_of_range)
          return coordinate_failure(v->error(), kInvalidParams, watch.elapsed_ms());
      }
      if (x && y) points.emplace_back(*x, *y);
    }
  }
  std::optional<std::string_view> button_text;
  if (const Json* b = member(args, "button"); b != nullptr && b->is_string())
    button_text = b->get_ref<const std::string&>();
  const DragButton button = drag_button_from_str(button_text);

  // What the result echoes of the `window` argument itself.
  Json echoed = {{"hwnd", nullptr}, {"pid", nullptr}};
  if (window->hwnd) echoed["hwnd"] = *window->hwnd;
  if (window->pid) echoed["pid"] = *window->pid;
  args = nullptr;

  if (auto refused = check_window(*guard_, ctx, *window)) return fail(std::move(*refused));
  if (!may_post_input(p)) return fail(screen::kAccessibilityPermissionDenied);

  const auto events = drag_events(button, *from_x, *from_y, *to_x, *to_y, points);
  // Checked before the press: a drag never starts that could not end where it was asked to.
  if (auto off = event_off_display(p, events))
    return ToolResult::refuse(std::string(kPointOffDisplay), std::move(*off), watch.elapsed_ms());
  if (auto posted = p.events().post_mouse_events(events); !posted) {
    const std::size_t at = posted.error().index;
    if (at == 0) return fail("mouse down failed");
    if (at + 1 == events.size()) return fail("mouse up failed");
    return fail("mouse drag failed");
  }

  return ToolResult::ok(Json{{"button", drag_button_name(button)},
                             {"from_x", *from_x},
                             {"from_y", *from_y},
                             {"point_count", points.size()},
                             {"to_x", *to_x},
                             {"to_y", *to_y},
                             {"window", std::move(echoed)}},
                        watch.elapsed_ms());
}

}  // namespace tools::builtins
