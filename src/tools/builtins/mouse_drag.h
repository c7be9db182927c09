// "mouse_drag": presses a button at a start point, drags through optional points to an end
// point and releases it there. Arguments: `window` (object, required), `from_x`, `from_y`,
// `to_x`, `to_y` (integers, required), `points` (array of {x, y}; unusable elements are
// skipped), `button` ("right" or "middle", else left).
// Data: {"button", "from_x", "from_y", "point_count", "to_x", "to_y", "window": {"hwnd", "pid"}}.
//
// The whole gesture is posted as one group: every event is created before the first is
// posted, so a failure posts nothing and never leaves the button held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/events.h"
#include "tools/types.h"

namespace tools::builtins {

enum class DragButton { Left, Right, Middle };

// Exactly "right" gives Right, exactly "middle" Middle; anything else (and none) Left.
DragButton drag_button_from_str(std::optional<std::string_view> text);
// "Left", "Right", "Middle".
std::string_view drag_button_name(DragButton button);

// The events of a drag: down at `from`, one dragged event per path point (the points, then
// the end point unless the last point already is it), up at `to`.
std::vector<platform::MouseEvent> drag_events(
    DragButton button, std::int32_t from_x, std::int32_t from_y, std::int32_t to_x,
    std::int32_t to_y, const std::vector<std::pair<std::int32_t, std::int32_t>>& points);

class MouseDragTool final : public Tool {
 public:
  MouseDragTool(std::shared_ptr<window_guard::WindowGuard> guard, PlatformRef platform = {})
      : guard_(std::move(guard)), platform_(std::move(platform)) {}

  std::string_view name() const override { return "mouse_drag"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  std::shared_ptr<window_guard::WindowGuard> guard_;
  PlatformRef platform_;
};

}  // namespace tools::builtins
