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

std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace base
