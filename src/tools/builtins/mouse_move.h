// "mouse_move": moves the pointer to an absolute point, or by an offset from where it is,
// with one pointer-moved event. Arguments: `window` (object, required); `relative` exactly
// true selects relative mode with `dx`, `dy`, anything else absolute mode with `x`, `y`.
// Data: {"mode": "absolute", "status": "moved", "x", "y"} or
//       {"dx", "dy", "mode": "relative", "status": "moved"}.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "tools/types.h"

namespace tools::builtins {

class MouseMoveTool final : public Tool {
 public:
  MouseMoveTool(std::shared_ptr<window_guard::WindowGuard> guard, PlatformRef platform = {})
      : guard_(std::move(guard)), platform_(std::move(platform)) {}

  std::string_view name() const override { return "mouse_move"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  std::shared_ptr<window_guard::WindowGuard> guard_;
  PlatformRef platform_;
};

// A pointer coordinate as a whole point: rounded half away from zero, clamped to the signed
// 32-bit range; not a number gives 0.
std::int32_t round_pointer_coordinate(double v);

}  // namespace tools::builtins
