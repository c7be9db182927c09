// The size limit on images that are decoded: a small file can declare a huge image (a
// 169 KB PNG of 12000 x 12000 pixels takes seconds and most of a gigabyte to decode), so an
// image file's header is read and checked before its pixels are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace perception {

// The most pixels an image may have: more than an 8K display (7680 x 4320).
inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;

struct ImageSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The size that a PNG, JPEG or BMP file declares in its header; nothing for another format,
// a header that cannot be read, or a path that is not a regular file.
std::optional<ImageSize> image_header_size(const std::filesystem::path& path);

// Whether the file declares more than kMaxImagePixels pixels (or a side beyond the
// decoder's signed 32-bit range). A file whose size cannot be read from its header is left
// to the decoder.
bool image_too_large(const std::filesystem::path& path);

}  // namespace perception
