// "wait": blocks the calling thread for `ms` milliseconds (a non-negative JSON integer) in
// one sleep on the platform's clock. Data: {"waited_ms": ms}. Error: "INVALID_ARGUMENT".
// The sleep cannot be cut short unless the caller gives a stop (ToolContext::stop): a stop
// ends it at once with "CANCELLED", so a caller that must stay responsive makes one call
// instead of a series of short ones.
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
