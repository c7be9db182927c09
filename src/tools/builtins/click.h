// "click": presses and releases one mouse button at a global screen point, after checking
// the target window. Arguments: `window` (object, required), `x`, `y` (integers, required),
// `button` ("right" or "middle"; anything else is the left button).
// Data: {"button": "Left"|"Right"|"Middle", "status": "clicked", "x", "y"}.
#pragma once

#include <memory>

#include "click_engine/click_engine.h"
#include "tools/types.h"

namespace tools::builtins {

class ClickTool final : public Tool {
 public:
  ClickTool(std::shared_ptr<click_engine::ClickAdapter> adapter,
            std::shared_ptr<window_guard::WindowGuard> guard, PlatformRef platform = {})
      : adapter_(std::move(adapter)), guard_(std::move(guard)), platform_(std::move(platform)) {}

  std::string_view name() const override { return "click"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  std::shared_ptr<click_engine::ClickAdapter> adapter_;
  std::shared_ptr<window_guard::WindowGuard> guard_;
  PlatformRef platform_;
};

// The error code of a click-layer failure: the permission kind passes its trimmed detail
// on ("PERMISSION_DENIED" when blank); every other kind has a fixed code.
std::string click_error_code(const click_engine::ClickError& error);

}  // namespace tools::builtins
