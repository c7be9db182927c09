#include "perception/opencv_shim.h"

#include <algorithm>
#include <limits>

#include "perception/match_ahead.h"
#include "perception/matcher_loader.h"
#include "perception/multi_scale.h"

namespace perception {

void to_json(nlohmann::json& j, const MatchRect& rect) {
  j = nlohmann::json::object();
  j["x"] = rect.x;
  j["y"] = rect.y;
  j["w"] = rect.w;
  j["h"] = rect.h;
}

namespace opencv_shim {

std::expected<OpenCvMatch, std::string> from_native(std::int32_t code, const OcvMatchResult& raw) {
  switch (code) {
    case OCV_MATCH_OK:
      break;
    case OCV_MATCH_HAYSTACK_UNREADABLE:
      return std::unexpected(std::string(kImageNotFound));
    case OCV_MATCH_TEMPLATE_UNREADABLE:
      return std::unexpected(std::string(kTemplateNotFound));
    case OCV_MATCH_HAYSTACK_TOO_LARGE:
      return std::unexpected(std::string(kImageTooLarge));
    case OCV_MATCH_TEMPLATE_TOO_LARGE:
      return std::unexpected(std::string(kTemplateTooLarge));
    case OCV_MATCH_TEMPLATE_UNDECODABLE:
      return std::unexpected(std::string(kTemplateUnreadable));
    case OCV_MATCH_TEMPLATE_NO_DETAIL:
      return std::unexpected(std::string(kTemplateNoDetail));
    default:
      return std::unexpected(std::string(kLocateInternalError));
  }
  OpenCvMatch m;
  m.best_x = raw.best_x;
  m.best_y = raw.best_y;
  m.best_w = raw.best_w;
  m.best_h = raw.best_h;
  m.haystack_w = raw.haystack_w;
  m.haystack_h = raw.haystack_h;
  m.template_w = raw.template_w;
  m.template_h = raw.template_h;
  m.best_score = raw.best_score;
  m.best_scale = raw.best_scale;
  const auto tried = static_cast<std::size_t>(std::clamp(raw.tried_count, 0, OCV_MATCH_MAX_TRIED));
  m.tried_scales.assign(raw.tried_scales, raw.tried_scales + tried);
  const auto k = static_cast<std::size_t>(std::clamp(raw.topk_count, 0, OCV_MATCH_TOPK));
  m.topk.assign(raw.topk, raw.topk + k);
  return m;
}

std::expected<OpenCvMatch, std::string> match_template_multi_scale(std::string_view image_path,
                                                                   std::string_view template_path,
                                                                   std::span<const float> scales) {
  if (scales.empty() ||
      scales.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(std::string(kLocateInternalError));
  }
  // std::string keeps its own NUL terminator; an embedded NUL would cut the path short.
  if (image_path.find('\0') != std::string_view::npos ||
      template_path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(kLocateInternalError));
  }
  const std::string image(image_path);
  const std::string templ(template_path);
  OcvMatchResult raw{};
  raw.best_scale = 1.0F;
  const std::int32_t code = matcher::match_files(image.c_str(), templ.c_str(), scales.data(),
                                                 static_cast<std::int32_t>(scales.size()), &raw);
  return from_native(code, raw);
}

std::expected<OpenCvMatch, std::string> match_pixels_now(const std::uint8_t* bgra,
                                                         std::int32_t width, std::int32_t height,
                                                         std::size_t stride,
                                                         std::string_view template_path,
                                                         std::span<const float> scales) {
  if (scales.empty() ||
      scales.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      template_path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(kLocateInternalError));
  }
  const std::string templ(template_path);
  OcvMatchResult raw{};
  raw.best_scale = 1.0F;
  const std::int32_t code = matcher::match_pixels(
      {bgra, width, height, stride}, templ.c_str(), scales.data(),
      static_cast<std::int32_t>(scales.size()), &raw, MatchExecution::Parallel);
  return from_native(code, raw);
}

std::expected<OpenCvMatch, std::string> match_template_multi_scale(
    const std::uint8_t* bgra, std::int32_t width, std::int32_t height, std::size_t stride,
    std::string_view template_path, std::span<const float> scales) {
  if (auto ahead = take_match_ahead(bgra, width, height, stride, template_path, scales))
    return std::move(*ahead);
  return match_pixels_now(bgra, width, height, stride, template_path, scales);
}

}  // namespace opencv_shim
}  // namespace perception
