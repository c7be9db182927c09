#include "tools/builtins/type_text.h"

#include "base/utf8.h"
#include "tools/builtins/key_tap.h"

namespace tools::builtins {

bool typeable_text(std::u16string_view text) {
  for (char16_t c : text) {
    if (c == u'\t' || c == u'\n' || c == u'\r' || c == u'\b') continue;  // keys of their own
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
  }
  return true;
}

ToolSchema TypeTextTool::schema() const {
  return {"type_text", "Type a unicode string.",
          Json{{"type", "object"},
               {"properties", {{"text", {{"type", "string"}, {"description", "Text to type"}}}}},
               {"required", {"text"}}}};
}

ToolResult TypeTextTool::invoke(const ToolContext&, Json args) const {
  platform::Platform& p = platform_.get();
  Stopwatch watch(p.clock());
  auto fail = [&](std::string_view code) {
    return ToolResult::fail(std::string(code), watch.elapsed_ms());
  };

  const Json* text = member(args, "text");
  if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty())
    return fail(kInvalidArgument);
  platform::KeyEvent e;
  e.keycode = 0;
  e.text = base::utf8_to_utf16(text->get_ref<const std::string&>());
  args = nullptr;
  // A text the keyboard cannot type is refused whole, before anything is typed: typing the
  // rest and answering "typed" would lose characters silently.
  if (!typeable_text(e.text)) return fail(kInvalidArgument);
  if (!may_post_input(p)) return fail(screen::kAccessibilityPermissionDenied);
  if (!post_key_press(p, std::move(e))) return fail(kCgEventFailed);
  return ToolResult::ok(Json{{"status", "typed"}}, watch.elapsed_ms());
}

}  // namespace tools::builtins
