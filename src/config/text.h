// Small text helpers of the settings code.
#pragma once

#include <string>
#include <string_view>

namespace pavro::config {

// Trims characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);

std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace pavro::config
