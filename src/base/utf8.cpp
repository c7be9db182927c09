#include "base/utf8.h"

namespace base {
namespace {

// What a lead byte promises: how many continuation bytes follow and the range the first of
// them must lie in (the later ones are always 0x80..0xBF). `more` is 0 for a byte that
// begins no character.
struct Lead {
  int more;
  unsigned char lo, hi;
  char32_t bits;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF, static_cast<char32_t>(b & 0x1F)};
  if (b == 0xE0) return {2, 0xA0, 0xBF, 0};
  if (b == 0xED) return {2, 0x80, 0x9F, 0x0D};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF, static_cast<char32_t>(b & 0x0F)};
  if (b == 0xF0) return {3, 0x90, 0xBF, 0};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF, static_cast<char32_t>(b & 0x07)};
  if (b == 0xF4) return {3, 0x80, 0x8F, 0x04};
  return {0, 0, 0, 0};
}

// The number of bytes from `s[i]` that fit the lead byte's pattern (1 + the continuation
// bytes that match), and the code point they give when all of them do.
std::size_t scan(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  const Lead lead = lead_of(b);
  cp = lead.bits;
  std::size_t k = 1;
  for (; k <= static_cast<std::size_t>(lead.more); ++k) {
    if (i + k >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i + k]);
    const unsigned char lo = k == 1 ? lead.lo : 0x80, hi = k == 1 ? lead.hi : 0xBF;
    if (c < lo || c > hi) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  return k;
}

std::size_t expected_length(unsigned char b) {
  return b < 0x80 ? 1 : static_cast<std::size_t>(lead_of(b).more) + 1;
}

}  // namespace

std::optional<DecodedChar> decode_utf8(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  char32_t cp = 0;
  const std::size_t got = scan(s, i, cp);
  const auto b = static_cast<unsigned char>(s[i]);
  if (b >= 0x80 && (lead_of(b).more == 0 || got != expected_length(b))) return std::nullopt;
  return DecodedChar{cp, got};
}

std::size_t ill_formed_length(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  return scan(s, i, cp);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = decode_utf8(s, i);
    if (!d) return false;
    i += d->len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    out += kReplacementChar;
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out += kReplacementChar;
  }
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the longest well-formed run in one go.
    std::size_t run = i;
    while (run < s.size()) {
      if (static_cast<unsigned char>(s[run]) < 0x80) {
        ++run;
        continue;
      }
      auto d = decode_utf8(s, run);
      if (!d) break;
      run += d->len;
    }
    out.append(s, i, run - i);
    i = run;
    if (i < s.size()) {
      out += kReplacementChar;
      i += ill_formed_length(s, i);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0xFFFD;
    if (auto d = decode_utf8(s, i)) {
      cp = d->cp;
      i += d->len;
    } else {
      i += ill_formed_length(s, i);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::u32string utf16_to_utf32(std::u16string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) append_utf8(out, c);
  return out;
}

}  // namespace base
