// The back end's one entry to the native matcher: typed results and upper-case error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "perception/ocv_match.h"

namespace perception {

// Typed copy of a successful OcvMatchResult. Positions and sizes are haystack pixels.
struct OpenCvMatch {
  std::int32_t best_x = 0;
  std::int32_t best_y = 0;
  std::int32_t best_w = 0;
  std::int32_t best_h = 0;
  std::int32_t haystack_w = 0;
  std::int32_t haystack_h = 0;
  std::int32_t template_w = 0;  // as loaded, unscaled
  std::int32_t template_h = 0;
  float best_score = 0.0F;
  float best_scale = 1.0F;
  std::vector<float> tried_scales;  // the scales actually matched, caller's order, <= 16
  std::vector<Candidate> topk;      // best per-scale candidates, greatest score first, <= 3
};

// The rectangle that the locate tool reports. Its JSON form is built as a JSON value, so
// its members are written in sorted key order: {"h":..,"w":..,"x":..,"y":..}.
struct MatchRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const MatchRect&, const MatchRect&) = default;
};

void to_json(nlohmann::json& j, const MatchRect& rect);

// Error texts of the wrapper.
inline constexpr std::string_view kImageNotFound = "IMAGE_NOT_FOUND";
inline constexpr std::string_view kTemplateNotFound = "TEMPLATE_NOT_FOUND";
inline constexpr std::string_view kLocateInternalError = "LOCATE_INTERNAL_ERROR";
inline constexpr std::string_view kImageTooLarge = "IMAGE_TOO_LARGE";
inline constexpr std::string_view kTemplateTooLarge = "TEMPLATE_TOO_LARGE";
// The template file is there but cannot be decoded (damaged, or not an image).
inline constexpr std::string_view kTemplateUnreadable = "TEMPLATE_UNREADABLE";
// The template has no detail to find (a plain colour, a single pixel: image_detail.h); it is
// refused rather than "found" anywhere. Also the answer of a capture of such a region.
inline constexpr std::string_view kTemplateNoDetail = "TEMPLATE_NO_DETAIL";

namespace opencv_shim {

// Matches the template image (second path) inside the searched image (first path) at each
// scale of the list. Errors: "IMAGE_NOT_FOUND", "TEMPLATE_NOT_FOUND" (that file cannot be
// read), "TEMPLATE_UNREADABLE" (the template file is there but is no image it can decode),
// "TEMPLATE_NO_DETAIL" (the template is a plain colour, which no place could be told by),
// "IMAGE_TOO_LARGE", "TEMPLATE_TOO_LARGE" (that image has more pixels than the
// matcher decodes, kMaxImagePixels) and "LOCATE_INTERNAL_ERROR" (empty scale list, a path holding a
// NUL character, no usable scale, a best score below 0, a failure inside the image library).
// Synchronous, keeps no state, callable from several threads at once.
std::expected<OpenCvMatch, std::string> match_template_multi_scale(std::string_view image_path,
                                                                   std::string_view template_path,
                                                                   std::span<const float> scales);

// The same with the searched image given as B, G, R, A pixels in memory (a capture this
// process just took and wrote): the answer is the one for the PNG file of these pixels.
// "IMAGE_NOT_FOUND" for missing or empty pixels, "IMAGE_TOO_LARGE" above kMaxImagePixels.
// A match of the same pixels, template and scales started ahead (match_ahead.h) is taken
// instead of matching again.
std::expected<OpenCvMatch, std::string> match_template_multi_scale(
    const std::uint8_t* bgra, std::int32_t width, std::int32_t height, std::size_t stride,
    std::string_view template_path, std::span<const float> scales);

// The same, always matching now.
std::expected<OpenCvMatch, std::string> match_pixels_now(const std::uint8_t* bgra,
                                                         std::int32_t width, std::int32_t height,
                                                         std::size_t stride,
                                                         std::string_view template_path,
                                                         std::span<const float> scales);

// Maps a native result code to the wrapper's answer; `raw` is read only for code 0.
std::expected<OpenCvMatch, std::string> from_native(std::int32_t code, const OcvMatchResult& raw);

}  // namespace opencv_shim

using opencv_shim::match_template_multi_scale;

}  // namespace perception
