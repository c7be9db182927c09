// Capturing a rectangle of the screen into 32-bit pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "platform/types.h"

namespace platform {

// Captured pixels: 8-bit B, G, R, A per pixel (alpha 255 for opaque screen content), rows
// from the top, each `bytes_per_row` bytes long (at least 4 * width; the bytes past
// 4 * width are padding). `data` normally holds bytes_per_row * height bytes; a back end
// that is refused the pixels answers an image with empty data.
struct Image {
  std::size_t width = 0;   // pixels
  std::size_t height = 0;  // pixels
  std::size_t bytes_per_row = 0;
  std::vector<std::uint8_t> data{};

  // Pixel access for tests and simple readers; no bounds checks.
  const std::uint8_t* pixel(std::size_t x, std::size_t y) const {
    return data.data() + y * bytes_per_row + x * 4;
  }
};

enum class CaptureError {
  no_image,  // the system produced no image for the rectangle
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // Captures `rect` (global points) as the display `display` shows it, clipped to that
  // display's bounds; a rectangle that misses the display gives no_image. The image has the
  // display's pixel size for the (clipped) rectangle: on a display with scale 2 a 100 x 50
  // point rectangle gives 200 x 100 pixels. `out` is overwritten; its buffer is reused when
  // large enough.
  virtual std::expected<void, CaptureError> capture_rect(DisplayId display, const Rect& rect,
                                                         Image& out) = 0;
};

}  // namespace platform
