#include "perception/image_detail.h"

#include <cmath>
#include <cstring>

namespace perception {

namespace {

__extension__ typedef unsigned __int128 Wide;  // NOLINT(modernize-use-using)

// Sums of the levels and of their squares, exact in 64-bit integers for any image the
// matcher decodes (40 million pixels of 255^2 each); the variance is worked out exactly too.
struct Sums {
  std::uint64_t n = 0;
  std::uint64_t sum = 0;
  std::uint64_t sq = 0;
  void add(std::uint32_t level) {
    ++n;
    sum += level;
    sq += static_cast<std::uint64_t>(level) * level;
  }
  double stddev() const {
    if (n == 0) return 0.0;
    // n^2 * variance = n * sum of squares - sum^2, never negative.
    const Wide scaled = static_cast<Wide>(n) * sq - static_cast<Wide>(sum) * sum;
    const double nn = static_cast<double>(n);
    return std::sqrt(static_cast<double>(scaled) / (nn * nn));
  }
};

// The image library's grey of 8-bit B, G, R, bit for bit (checked over every colour): the
// weights 0.114, 0.587, 0.299 in 15-bit fixed point, rounded.
std::uint32_t grey_of(std::uint32_t b, std::uint32_t g, std::uint32_t r) {
  constexpr std::uint32_t kB = 3735, kG = 19235, kR = 9798, kShift = 15;
  return (b * kB + g * kG + r * kR + (1U << (kShift - 1))) >> kShift;
}

}  // namespace

double grey_stddev(const std::uint8_t* grey, int width, int height, std::size_t stride) {
  Sums s;
  if (grey == nullptr || width <= 0 || height <= 0) return 0.0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = grey + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) s.add(row[x]);
  }
  return s.stddev();
}

double grey_stddev(const png::PixelsView& pixels) {
  Sums s;
  if (pixels.data == nullptr || pixels.width <= 0 || pixels.height <= 0 || pixels.channels <= 0 ||
      (pixels.depth != 8 && pixels.depth != 16))
    return 0.0;
  const int bytes = pixels.depth / 8;
  const auto sample = [&](const std::uint8_t* p) -> std::uint32_t {
    if (bytes == 1) return *p;
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);  // native order
    return v >> 8U;
  };
  const std::size_t step = static_cast<std::size_t>(pixels.channels) * bytes;
  for (int y = 0; y < pixels.height; ++y) {
    const std::uint8_t* p = pixels.data + static_cast<std::size_t>(y) * pixels.stride;
    for (int x = 0; x < pixels.width; ++x, p += step) {
      if (pixels.channels >= 3)
        s.add(grey_of(sample(p), sample(p + bytes), sample(p + 2 * bytes)));
      else
        s.add(sample(p));
    }
  }
  return s.stddev();
}

bool has_detail(const png::PixelsView& pixels) { return grey_stddev(pixels) >= kMinDetailStdDev; }

}  // namespace perception
