#include "base/json_text.h"

#include "base/utf8.h"

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The two-character escapes the JSON form and the debug form share.
const char* common_escape(char32_t c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no escaping in one go.
    std::size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (auto d = decode_utf8(text, i)) {
        out.append(text, i, d->len);
        i += d->len;
      } else {
        out += kReplacementChar;
        i += ill_formed_length(text, i);
      }
      continue;
    }
    if (const char* e = common_escape(c)) {
      out += e;
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = decode_utf8(text, i);
    if (!d) {
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      ++i;
      continue;
    }
    if (const char* e = common_escape(d->cp)) {
      out += e;
    } else if (d->cp == 0) {
      out += "\\0";
    } else if (d->cp < 0x20 || d->cp == 0x7F) {
      out += "\\u{";
      if (d->cp >= 0x10) out.push_back(kHex[d->cp >> 4]);
      out.push_back(kHex[d->cp & 0xF]);
      out += "}";
    } else {
      out.append(text, i, d->len);
    }
    i += d->len;
  }
  out += "\"";
  return out;
}

}  // namespace base
