// UTF-8 text: decoding one character, validation, lossy repair and conversions to and from
// UTF-16 and UTF-32. Well-formed means the shortest encoding of a Unicode scalar value
// (no overlong forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

struct DecodedChar {
  char32_t cp;
  std::size_t len;  // bytes, 1 to 4
};

// The well-formed character that begins at `s[i]`, or nothing.
std::optional<DecodedChar> decode_utf8(std::string_view s, std::size_t i);

// Where decoding at `s[i]` fails: the length of the maximal ill-formed subpart there (the
// lead byte and the continuation bytes that could still have begun a character), at least 1.
// Lossy repair replaces each such subpart by one U+FFFD, as the Unicode standard recommends.
std::size_t ill_formed_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 encoding of a scalar value; surrogates and values above U+10FFFF append
// U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// `s` with every maximal ill-formed subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// UTF-16 code units of `s` (surrogate pairs beyond the Basic Multilingual Plane), ill-formed
// subparts as U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);

// Code points of UTF-16 text; a lone surrogate becomes U+FFFD.
std::u32string utf16_to_utf32(std::u16string_view s);

// ISO 8859-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view s);

}  // namespace base
