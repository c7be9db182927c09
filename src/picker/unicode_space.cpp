#include "picker/unicode_space.h"

#include <cstddef>
#include <optional>

namespace picker {
namespace {

// The code point beginning at `i` and its length, for the well-formed encodings that white
// space uses (1 to 3 bytes); nothing for any other byte sequence.
struct Decoded {
  char32_t cp;
  std::size_t len;
};

std::optional<Decoded> decode(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) return Decoded{b, 1};
  auto cont = [&](std::size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  if ((b & 0xE0) == 0xC0 && b >= 0xC2 && cont(i + 1))
    return Decoded{static_cast<char32_t>(((b & 0x1F) << 6) | (at(i + 1) & 0x3F)), 2};
  if ((b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
    const char32_t cp = ((b & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
    if (cp >= 0x800) return Decoded{cp, 3};
  }
  return std::nullopt;
}

// The length of a white-space character that ends just before `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    auto d = decode(s, end - len);
    if (d && d->len == len) return is_unicode_space(d->cp) ? len : 0;
  }
  return 0;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode(text, begin);
    if (!d || !is_unicode_space(d->cp)) break;
    begin += d->len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t len = space_before(text, end);
    if (len == 0 || end - len < begin) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

}  // namespace picker
