// "type_text": enters a whole text into the focused application with one key press and
// release (key code 0) that carry the text as a Unicode string. Argument: `text` (a non-empty
// string). Data: {"status": "typed"}. Errors: "INVALID_ARGUMENT",
// "ACCESSIBILITY_PERMISSION_DENIED", "CG_EVENT_FAILED".
#pragma once

#include <string>
#include <string_view>

#include "tools/types.h"

namespace tools::builtins {

// UTF-8 to UTF-16 code units (surrogate pairs beyond the Basic Multilingual Plane); a byte
// sequence that is not UTF-8 becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

class TypeTextTool final : public Tool {
 public:
  explicit TypeTextTool(PlatformRef platform = {}) : platform_(std::move(platform)) {}
  std::string_view name() const override { return "type_text"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  PlatformRef platform_;
};

}  // namespace tools::builtins
