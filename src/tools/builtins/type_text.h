// "type_text": enters a whole text into the focused application with one key press and
// release (key code 0) that carry the text as a Unicode string. Argument: `text` (a non-empty
// string the keyboard can type). Data: {"status": "typed"}. Errors: "INVALID_ARGUMENT" (no
// text, or one holding a control character), "ACCESSIBILITY_PERMISSION_DENIED",
// "CG_EVENT_FAILED".
#pragma once

#include <string>
#include <string_view>

#include "tools/types.h"

namespace tools::builtins {

// Whether a keyboard can type every character of `text`: control characters (U+0000 to
// U+001F, U+007F, U+0080 to U+009F) have no key, except tab, line feed and carriage return
// (typed as Tab and Return) and backspace.
bool typeable_text(std::u16string_view text);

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
