// Small text helpers: Unicode white space and ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// `text` without leading and trailing Unicode white space. Only well-formed UTF-8 counts as
// space: a byte sequence that is not (an overlong encoding of a space included) is text.
std::string_view trim_unicode_space(std::string_view text);
// The same at the start only.
std::string_view trim_unicode_space_start(std::string_view text);

// Whether `text` holds nothing but Unicode white space (the empty text included).
bool is_blank(std::string_view text);

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

// Whether `a` and `b` are the same text but for the case of ASCII letters.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace base
