// PNG files as OpenCV matrices for tests and benchmarks, through the project's own PNG codec
// (OpenCV's image codecs are not a dependency).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "perception/png_image.h"

namespace pavro_test {

// The file's pixels as stored (1, 3 or 4 channels in B, G, R, A order, 8 or 16 bits); an
// empty matrix when the file cannot be read.
inline cv::Mat read_png(const std::filesystem::path& path) {
  std::optional<perception::png::Image> img = perception::png::read_file(path);
  if (!img) return {};
  const cv::Mat view(img->height, img->width,
                     CV_MAKETYPE(img->depth == 16 ? CV_16U : CV_8U, img->channels),
                     img->data.data(), img->row_bytes());
  return view.clone();
}

// PNG bytes of an 8- or 16-bit matrix of 1, 3 or 4 channels; nothing for another kind.
inline std::optional<std::vector<std::uint8_t>> encode_png(const cv::Mat& image) {
  if (image.empty() || (image.depth() != CV_8U && image.depth() != CV_16U)) return std::nullopt;
  return perception::png::encode({image.data, image.cols, image.rows, image.channels(),
                                  image.depth() == CV_16U ? 16 : 8, image.step[0]});
}

// Writes the matrix as a PNG file; false when it cannot be encoded or written.
inline bool write_png(const std::filesystem::path& path, const cv::Mat& image) {
  std::optional<std::vector<std::uint8_t>> bytes = encode_png(image);
  if (!bytes) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes->data()),
            static_cast<std::streamsize>(bytes->size()));
  return static_cast<bool>(out);
}

}  // namespace pavro_test
