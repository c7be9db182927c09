// "wait": blocks the calling thread for `ms` milliseconds (a non-negative JSON integer) in
// one uninterruptible sleep on the platform's clock. Data: {"waited_ms": ms}.
// Error: "INVALID_ARGUMENT". Callers that must stay responsive call it in short slices.
#pragma once

#include "tools/types.h"

namespace tools::builtins {

class WaitTool final : public Tool {
 public:
  explicit WaitTool(PlatformRef platform = {}) : platform_(std::move(platform)) {}
  std::string_view name() const override { return "wait"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  PlatformRef platform_;
};

}  // namespace tools::builtins
