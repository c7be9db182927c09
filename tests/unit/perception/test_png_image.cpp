// The PNG codec: what it writes reads back unchanged, and files are decoded the way the
// matcher expects (channel counts and order, depth).
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "perception/png_image.h"
#include "unit/perception/image_fixtures.h"

namespace {

using perception_test::ImageDir;
namespace png = perception::png;

class PngImage : public ImageDir {};

TEST_F(PngImage, EveryLayoutItWritesReadsBackUnchanged) {
  for (int channels : {1, 3, 4}) {
    for (int depth : {8, 16}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, " << depth << " bits");
      const int w = 37, h = 23;
      const std::size_t row = static_cast<std::size_t>(w * channels * depth / 8);
      const std::size_t stride = row + 5;  // padded rows are read by stride
      std::vector<std::uint8_t> pixels(stride * h);
      for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
      const auto bytes = png::encode({pixels.data(), w, h, channels, depth, stride});
      ASSERT_TRUE(bytes.has_value());
      const auto image = png::decode(*bytes);
      ASSERT_TRUE(image.has_value());
      EXPECT_EQ(image->width, w);
      EXPECT_EQ(image->height, h);
      EXPECT_EQ(image->channels, channels);
      EXPECT_EQ(image->depth, depth);
      for (int y = 0; y < h; ++y) {
        ASSERT_EQ(0, std::memcmp(image->data.data() + y * row, pixels.data() + y * stride, row))
            << y;
      }
    }
  }
}

TEST_F(PngImage, ColourChannelsComeBackInBgrOrder) {
  const cv::Mat as_stored =
      pavro_test::read_png(write("one.png", cv::Mat(1, 1, CV_8UC4, cv::Scalar(10, 20, 30, 40))));
  ASSERT_FALSE(as_stored.empty());
  EXPECT_EQ(as_stored.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 40));
  // A grey-with-alpha file becomes four channels with the grey in B, G and R.
  cv::Mat grey(2, 3, CV_8UC1, cv::Scalar(77));
  const cv::Mat expanded =
      pavro_test::read_png(perception_test::write_gray_alpha_png(path("ga.png"), grey));
  ASSERT_EQ(expanded.type(), CV_8UC4);
  EXPECT_EQ(expanded.at<cv::Vec4b>(1, 2), cv::Vec4b(77, 77, 77, 255));
}

TEST_F(PngImage, BrokenBytesAreNoImage) {
  const std::uint8_t rgb[3] = {1, 2, 3};
  const auto bytes = png::encode({rgb, 1, 1, 3, 8, 3});
  ASSERT_TRUE(bytes.has_value());
  const std::vector<std::uint8_t> half(bytes->begin(), bytes->begin() + bytes->size() / 2);
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(png::decode(half).has_value());
  EXPECT_FALSE(png::decode(junk).has_value());
  EXPECT_FALSE(png::decode({}).has_value());
  EXPECT_FALSE(png::read_file(path("missing.png")).has_value());
  EXPECT_FALSE(png::encode({rgb, 1, 1, 2, 8, 2}).has_value());  // two channels are not written
  EXPECT_FALSE(png::encode({rgb, 2, 1, 3, 8, 3}).has_value());  // stride shorter than a row
}

}  // namespace
