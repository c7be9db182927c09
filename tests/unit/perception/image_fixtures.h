// Generated images for the matcher tests: textured haystacks written to a private folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/png_mat.h"
#include "support/temp_dir.h"

namespace perception_test {

// A private folder per test, removed afterwards.
class ImageDir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const cv::Mat& image) const {
    const std::string p = path(name);
    EXPECT_TRUE(pavro_test::write_png(p, image)) << p;
    return p;
  }
  testsupport::TempDir temp_{"pavro-match"};
  std::filesystem::path dir_ = temp_.path();
};

// Smooth random texture (blurred noise), 8-bit, `channels` 1, 3 or 4 (alpha opaque). Smooth
// enough that a patch survives being resized away and back.
inline cv::Mat smooth_texture(int w, int h, int channels, unsigned seed, double sigma = 2.5) {
  cv::RNG rng(seed);
  cv::Mat noise(h, w, CV_32FC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 255.0);
  cv::GaussianBlur(noise, noise, cv::Size(), sigma);
  cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
  cv::Mat bgr;
  noise.convertTo(bgr, CV_8UC3);
  if (channels == 3) return bgr;
  cv::Mat out;
  cv::cvtColor(bgr, out, channels == 4 ? cv::COLOR_BGR2BGRA : cv::COLOR_BGR2GRAY);
  return out;
}

// A desktop-like picture: flat panels, outlined boxes and text on a light background.
inline cv::Mat desktop_like(int w, int h, unsigned seed) {
  cv::Mat img(h, w, CV_8UC4, cv::Scalar(236, 236, 236, 255));
  cv::RNG rng(seed);
  for (int i = 0; i < w * h / 5000; ++i) {
    const cv::Rect r(rng.uniform(0, w), rng.uniform(0, h), rng.uniform(8, 240), rng.uniform(8, 90));
    const cv::Scalar c(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), 255);
    cv::rectangle(img, r, c, rng.uniform(0, 2) == 0 ? cv::FILLED : 1);
  }
  for (int i = 0; i < w * h / 7000; ++i) {
    cv::putText(img, "Save As", cv::Point(rng.uniform(0, w), rng.uniform(0, h)),
                cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(20, 20, 20, 255), 1, cv::LINE_AA);
  }
  return img;
}

namespace detail {
inline std::uint32_t crc32(const unsigned char* p, std::size_t n, std::uint32_t crc = 0xFFFFFFFFU) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return crc;
}
inline void put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}
inline void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, ~crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}
}  // namespace detail

// Writes an 8-bit grey image as a grey-with-alpha PNG (alpha opaque), which cv::imwrite
// cannot produce. The pixel data goes into stored (uncompressed) deflate blocks.
inline std::string write_gray_alpha_png(const std::string& path, const cv::Mat& gray) {
  std::string raw;
  for (int y = 0; y < gray.rows; ++y) {
    raw.push_back('\0');  // filter: none
    for (int x = 0; x < gray.cols; ++x) {
      raw.push_back(static_cast<char>(gray.at<unsigned char>(y, x)));
      raw.push_back(static_cast<char>(0xFF));
    }
  }
  std::string z{"\x78\x01", 2};
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521U;
    b = (b + a) % 65521U;
  }
  for (std::size_t pos = 0; pos < raw.size() || pos == 0;) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    z.push_back(static_cast<char>(last ? 1 : 0));
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, pos, n);
    pos += n;
    if (last) break;
  }
  detail::put32(z, (b << 16) | a);
  std::string header;
  detail::put32(header, static_cast<std::uint32_t>(gray.cols));
  detail::put32(header, static_cast<std::uint32_t>(gray.rows));
  header += std::string{"\x08\x04\x00\x00\x00", 5};  // 8-bit, grey + alpha
  std::string png{"\x89PNG\r\n\x1a\n", 8};
  detail::chunk(png, "IHDR", header);
  detail::chunk(png, "IDAT", z);
  detail::chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
  return path;
}

}  // namespace perception_test
