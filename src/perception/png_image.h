// PNG files read and written through libpng, with no image library in between. Pixels are
// kept the way the matcher's image library keeps them: rows from the top, channels in B, G,
// R, A order (one channel for grey), 8 or 16 bits a channel, 16-bit samples in native order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace perception::png {

struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;                // 1 (grey), 3 (B, G, R) or 4 (B, G, R, A)
  int depth = 8;                   // bits a channel: 8 or 16
  std::vector<std::uint8_t> data;  // packed rows of row_bytes()

  std::size_t row_bytes() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) *
           static_cast<std::size_t>(depth / 8);
  }
};

// Decodes a PNG file's pixels as stored: grey stays one channel; colour, palette and grey
// with alpha become three channels, or four when the file has alpha or a transparency
// chunk; bit depths below 8 are widened to 8 and 16 stays 16. Nothing for bytes that are
// not a whole, valid PNG image.
std::optional<Image> decode(std::span<const std::uint8_t> bytes);

// Reads and decodes a file; nothing when it cannot be read or decoded.
std::optional<Image> read_file(const std::filesystem::path& path);

// Pixels to encode: `channels` 1, 3 or 4 in the order of Image, rows `stride` bytes apart.
struct PixelsView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int channels = 4;
  int depth = 8;
  std::size_t stride = 0;
};

// The pixels as PNG bytes (grey, RGB or RGBA in the file, at the view's depth), compressed
// for speed; nothing for an empty or malformed view or when encoding fails.
std::optional<std::vector<std::uint8_t>> encode(const PixelsView& pixels);

}  // namespace perception::png
