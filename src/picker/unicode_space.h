// Unicode white space in UTF-8 text: trimming and blank tests for window names and titles.
#pragma once

#include <string_view>

namespace picker {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `text` without leading and trailing Unicode white space. Bytes that are not UTF-8 count
// as text, never as space.
std::string_view trim_unicode_space(std::string_view text);

// Whether `text` holds nothing but Unicode white space (the empty text included).
bool is_blank(std::string_view text);

}  // namespace picker
