#include "tools/builtins/type_text.h"

#include "tools/builtins/key_tap.h"

namespace tools::builtins {

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto cont = [&](std::size_t k) {
    return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
      char32_t v = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      char32_t v = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                   ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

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
  auto fail = [&](std::string code) {
    return ToolResult::fail(std::move(code), watch.elapsed_ms());
  };

  const Json* text = member(args, "text");
  if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty())
    return fail("INVALID_ARGUMENT");
  platform::KeyEvent e;
  e.keycode = 0;
  e.text = utf8_to_utf16(text->get_ref<const std::string&>());
  args = nullptr;
  // A text the keyboard cannot type is refused whole, before anything is typed: typing the
  // rest and answering "typed" would lose characters silently.
  if (!typeable_text(e.text)) return fail("INVALID_ARGUMENT");
  if (!may_post_input(p)) return fail(std::string(kAccessibilityDenied));
  e.down = true;
  if (!p.events().post_key_event(e)) return fail("CG_EVENT_FAILED");
  e.down = false;
  if (!p.events().post_key_event(e)) {
    post_release_after_failure(p, e);
    return fail("CG_EVENT_FAILED");
  }
  return ToolResult::ok(Json{{"status", "typed"}}, watch.elapsed_ms());
}

}  // namespace tools::builtins
