// Image sizes read from file headers, and the matcher refusing images too large to decode.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "perception/image_limits.h"
#include "perception/opencv_shim.h"
#include "unit/perception/image_fixtures.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
void put_le32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s <= 24; s += 8) b.push_back(static_cast<unsigned char>(v >> s));
}

std::uint32_t crc32(const unsigned char* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// The start of a PNG file that declares `w` x `h` 8-bit grey pixels: a small file that
// would make a decoder allocate the whole image.
Bytes png_header(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  put_be32(b, 13);
  const std::size_t type_at = b.size();
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  put_be32(b, w);
  put_be32(b, h);
  b.insert(b.end(), {8, 0, 0, 0, 0});
  put_be32(b, crc32(b.data() + type_at, b.size() - type_at));
  return b;
}

// A JPEG start: SOI, an APP0 segment, then a baseline frame header of `w` x `h`.
Bytes jpeg_header(std::uint16_t w, std::uint16_t h) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  b.insert(b.end(), {0xFF, 0xC0, 0x00, 0x0B, 8, static_cast<unsigned char>(h >> 8),
                     static_cast<unsigned char>(h), static_cast<unsigned char>(w >> 8),
                     static_cast<unsigned char>(w), 1, 1, 0x11, 0});
  return b;
}

// A BMP start with width `w` and height `h` (negative: rows stored top-down).
Bytes bmp_header(std::int32_t w, std::int32_t h) {
  Bytes b = {'B', 'M'};
  put_le32(b, 0);
  put_le32(b, 0);
  put_le32(b, 54);
  put_le32(b, 40);
  put_le32(b, static_cast<std::uint32_t>(w));
  put_le32(b, static_cast<std::uint32_t>(h));
  b.resize(54, 0);
  return b;
}

class ImageLimits : public perception_test::ImageDir {
 protected:
  std::string put(const std::string& name, const Bytes& bytes) {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }
};

TEST_F(ImageLimits, HeaderSizesAndTheLimit) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<perception::ImageSize> size;
    bool too_large;
  };
  const Case cases[] = {
      {"big.png", png_header(12000, 12000), perception::ImageSize{12000, 12000}, true},
      {"8k.png", png_header(7680, 4320), perception::ImageSize{7680, 4320}, false},
      {"wide.png", png_header(0x80000000u, 1), perception::ImageSize{0x80000000u, 1}, true},
      {"big.jpg", jpeg_header(65535, 65535), perception::ImageSize{65535, 65535}, true},
      {"small.jpg", jpeg_header(640, 480), perception::ImageSize{640, 480}, false},
      {"big.bmp", bmp_header(3000, -20000), perception::ImageSize{3000, 20000}, true},
      {"text.png", Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = put(c.name, c.bytes);
    const auto size = perception::image_header_size(p);
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (size) {
      EXPECT_EQ(size->width, c.size->width);
      EXPECT_EQ(size->height, c.size->height);
    }
    EXPECT_EQ(perception::image_too_large(p), c.too_large);
  }
  // A real PNG as the image library writes it.
  const std::string real = write("real.png", perception_test::smooth_texture(30, 20, 4, 1));
  const auto size = perception::image_header_size(real);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 30U);
  EXPECT_EQ(size->height, 20U);
  // A FIFO is not read (and does not block).
  const std::string fifo = path("fifo.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(perception::image_header_size(fifo));
}

// A small file that declares a huge image is refused before it is decoded, with a code that
// says which of the two images it is.
TEST_F(ImageLimits, TheMatcherRefusesImagesAboveTheLimit) {
  const cv::Mat tex = perception_test::smooth_texture(200, 100, 3, 9);
  const std::string image = write("image.png", tex);
  const std::string templ = write("template.png", tex(cv::Rect(20, 30, 100, 40)).clone());
  const std::string huge = put("huge.png", png_header(12000, 12000));
  const std::vector<float> scales{1.0F};
  auto r = perception::opencv_shim::match_template_multi_scale(huge, templ, scales);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "IMAGE_TOO_LARGE");
  r = perception::opencv_shim::match_template_multi_scale(image, huge, scales);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TEMPLATE_TOO_LARGE");
  EXPECT_TRUE(perception::opencv_shim::match_template_multi_scale(image, templ, scales));
}

}  // namespace
