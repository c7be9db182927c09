// "focus_window": brings a window's application to the front through the window guard's
// validate_for_start. Argument: `window` (object, required) holding a `pid` or a non-empty
// `exe`. Data: {"hwnd", "pid", "status": "focused"} of the window the guard resolved.
// Errors: "INVALID_WINDOW_SPEC", "MISSING_PID", "WINDOW_MISSING_INFO" and the guard codes.
#pragma once

#include <memory>

#include "tools/types.h"

namespace tools::builtins {

class FocusWindowTool final : public Tool {
 public:
  FocusWindowTool(std::shared_ptr<window_guard::WindowGuard> guard, PlatformRef platform = {})
      : guard_(std::move(guard)), platform_(std::move(platform)) {}

  std::string_view name() const override { return "focus_window"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  std::shared_ptr<window_guard::WindowGuard> guard_;
  PlatformRef platform_;
};

}  // namespace tools::builtins
