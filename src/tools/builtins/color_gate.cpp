#include "tools/builtins/color_gate.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "perception/image_limits.h"
#include "perception/opencv_shim.h"
#include "perception/png_image.h"

namespace tools::builtins::locate_target {

namespace {

std::optional<std::string> gate_number(const Json& object, const char* key, float& out, float lo,
                                       float hi) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const float v = static_cast<float>(it->get<double>());
  if (!std::isfinite(v) || v < lo || v > hi) return "INVALID_COLOR_GATE";
  out = v;
  return std::nullopt;
}

}  // namespace

std::expected<ColorGateArgs, std::string> parse_color_gate(const Json* value) {
  ColorGateArgs args;
  if (value == nullptr || !value->is_object()) return args;
  if (auto it = value->find("enabled"); it != value->end() && it->is_boolean())
    args.enabled = it->get<bool>();
  if (auto e = gate_number(*value, "max_hue_delta", args.max_hue_delta, 0.0f, 180.0f))
    return std::unexpected(*e);
  if (auto e = gate_number(*value, "min_saturation", args.min_saturation, 0.0f, 1.0f))
    return std::unexpected(*e);
  if (auto e = gate_number(*value, "min_value", args.min_value, 0.0f, 1.0f))
    return std::unexpected(*e);
  if (auto e = gate_number(*value, "min_coverage", args.min_coverage, 0.0f, 1.0f))
    return std::unexpected(*e);
  return args;
}

std::optional<ColorStats> compute_color_stats(const RgbaImage& image,
                                              const std::optional<PixelRect>& rect,
                                              float min_saturation, float min_value) {
  PixelRect r = rect.value_or(PixelRect{0, 0, image.width, image.height});
  if (r.w == 0 || r.h == 0) return std::nullopt;
  const std::uint64_t right = std::uint64_t{r.x} + r.w;
  const std::uint64_t bottom = std::uint64_t{r.y} + r.h;
  if (right > 0xFFFFFFFFull || bottom > 0xFFFFFFFFull || right > image.width ||
      bottom > image.height)
    return std::nullopt;
  if (image.pixels.size() < std::size_t{image.width} * image.height * 4) return std::nullopt;

  constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
  float sin_sum = 0, cos_sum = 0, sat_sum = 0, val_sum = 0;
  std::uint64_t opaque = 0, coloured = 0;
  for (std::uint32_t y = r.y; y < bottom; ++y) {
    const std::uint8_t* row = image.pixels.data() + (std::size_t{y} * image.width) * 4;
    for (std::uint32_t x = r.x; x < right; ++x) {
      const std::uint8_t* px = row + std::size_t{x} * 4;
      if (px[3] < 16) continue;
      ++opaque;
      const float rf = px[0] / 255.0f, gf = px[1] / 255.0f, bf = px[2] / 255.0f;
      const float v = std::max(rf, std::max(gf, bf));
      const float delta = v - std::min(rf, std::min(gf, bf));
      const float s = v == 0.0f ? 0.0f : delta / v;
      float h = 0;
      if (delta != 0.0f) {
        if (rf == v)
          h = 60.0f * std::fmod((gf - bf) / delta, 6.0f);
        else if (gf == v)
          h = 60.0f * ((bf - rf) / delta + 2.0f);
        else
          h = 60.0f * ((rf - gf) / delta + 4.0f);
      }
      if (s < min_saturation || v < min_value) continue;
      if (h < 0) h += 360.0f;
      const float weight = s * v;
      sin_sum += weight * std::sin(h * kDegToRad);
      cos_sum += weight * std::cos(h * kDegToRad);
      sat_sum += s;
      val_sum += v;
      ++coloured;
    }
  }
  if (opaque == 0 || coloured == 0) return std::nullopt;
  ColorStats stats;
  stats.hue = std::atan2(sin_sum, cos_sum) * (180.0f / std::numbers::pi_v<float>);
  if (stats.hue < 0) stats.hue += 360.0f;
  stats.saturation = sat_sum / static_cast<float>(coloured);
  stats.value = val_sum / static_cast<float>(coloured);
  stats.coverage = static_cast<float>(coloured) / static_cast<float>(opaque);
  return stats;
}

Json color_stats_payload(const ColorStats& s) {
  return Json{
      {"hue", s.hue}, {"saturation", s.saturation}, {"value", s.value}, {"coverage", s.coverage}};
}

Json color_gate_candidate_payload(const LocateCandidate& c) {
  return Json{{"x", c.x},         {"y", c.y},         {"w", c.w},          {"h", c.h},
              {"score", c.score}, {"scale", c.scale}, {"source", c.source}};
}

Json color_gate_payload(const ColorGateOutcome& o) {
  Json out = {{"enabled", o.enabled},
              {"applied", o.applied},
              {"passed", o.passed},
              {"reason", o.reason},
              {"hue_delta", o.hue_delta ? Json(*o.hue_delta) : Json(nullptr)},
              {"max_hue_delta", o.settings.max_hue_delta},
              {"min_saturation", o.settings.min_saturation},
              {"min_value", o.settings.min_value},
              {"min_coverage", o.settings.min_coverage}};
  if (o.template_stats) out["template"] = color_stats_payload(*o.template_stats);
  if (o.patch) out["patch"] = color_stats_payload(*o.patch);
  if (o.candidate) out["candidate"] = color_gate_candidate_payload(*o.candidate);
  return out;
}

std::expected<RgbaImage, std::string> load_image_rgba(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found)
    return std::unexpected(std::string(perception::kImageNotFound));
  if (perception::image_too_large(path))
    return std::unexpected(std::string(perception::kImageTooLarge));
  try {
    std::optional<perception::png::Image> decoded = perception::png::read_file(path);
    if (!decoded) return std::unexpected(std::string(kImageOpenFailed));
    const perception::png::Image& img = *decoded;
    if (img.channels != 1 && img.channels != 3 && img.channels != 4)
      return std::unexpected(std::string(kImageOpenFailed));
    if (img.depth != 8 && img.depth != 16) return std::unexpected(std::string(kImageOpenFailed));
    const std::size_t samples = std::size_t{static_cast<std::uint32_t>(img.width)} *
                                static_cast<std::uint32_t>(img.height) *
                                static_cast<std::uint32_t>(img.channels);
    if (img.width <= 0 || img.height <= 0 || img.data.size() < samples * (img.depth / 8))
      return std::unexpected(std::string(kImageOpenFailed));
    // One sample as 8 bits: 16-bit samples (native order) scaled by 1/257, rounded.
    auto sample = [&img](std::size_t i) -> std::uint8_t {
      if (img.depth == 8) return img.data[i];
      std::uint16_t v = 0;
      std::memcpy(&v, img.data.data() + i * 2, sizeof v);
      return static_cast<std::uint8_t>((std::uint32_t{v} * 2 + 257) / 514);
    };
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(img.width);
    out.height = static_cast<std::uint32_t>(img.height);
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    const std::size_t pixels = std::size_t{out.width} * out.height;
    for (std::size_t p = 0; p < pixels; ++p) {
      const std::size_t in = p * static_cast<std::size_t>(img.channels);
      std::uint8_t* px = out.pixels.data() + p * 4;
      if (img.channels == 1) {
        px[0] = px[1] = px[2] = sample(in);
        px[3] = 255;
      } else {  // stored B, G, R[, A]
        px[0] = sample(in + 2);
        px[1] = sample(in + 1);
        px[2] = sample(in);
        px[3] = img.channels == 4 ? sample(in + 3) : 255;
      }
    }
    return out;
  } catch (const std::exception&) {
    return std::unexpected(std::string(kImageOpenFailed));
  }
}

ColorGateVerdict run_color_gate(const std::string& template_path, const std::string& image_path,
                                const std::vector<LocateCandidate>& ranked, float threshold,
                                const ColorGateArgs& args) {
  ColorGateVerdict verdict;
  verdict.chosen = ranked.front();

  auto tpl = load_image_rgba(template_path);
  if (!tpl) {
    verdict.error =
        std::string(tpl.error() == perception::kImageTooLarge ? perception::kTemplateTooLarge
                                                              : perception::kTemplateNotFound);
    return verdict;
  }
  ColorGateOutcome base;
  base.settings = args;
  base.enabled = true;

  const auto tpl_stats =
      compute_color_stats(*tpl, std::nullopt, args.min_saturation, args.min_value);
  if (!tpl_stats || tpl_stats->coverage < args.min_coverage) {
    ColorGateOutcome o = base;
    o.reason = tpl_stats ? "template_low_coverage" : "template_no_color";
    o.template_stats = tpl_stats;
    o.applied = false;
    o.passed = true;
    o.candidate = ranked.front();
    verdict.outcome = std::move(o);
    return verdict;
  }

  auto image = load_image_rgba(image_path);
  if (!image) {
    verdict.error = image.error();
    return verdict;
  }

  std::optional<ColorGateOutcome> first;
  std::optional<ColorGateOutcome> best_pass;
  for (const LocateCandidate& c : ranked) {
    if (c.score < threshold) continue;
    ColorGateOutcome o = base;
    o.applied = true;
    o.template_stats = tpl_stats;
    o.candidate = c;
    const std::int64_t w = std::max(c.w, 1), h = std::max(c.h, 1);
    if (c.x < 0 || c.y < 0 || std::int64_t{c.x} + w > image->width ||
        std::int64_t{c.y} + h > image->height) {
      o.reason = "patch_oob";
    } else {
      PixelRect rect{static_cast<std::uint32_t>(c.x), static_cast<std::uint32_t>(c.y),
                     static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
      auto patch = compute_color_stats(*image, rect, args.min_saturation, args.min_value);
      if (!patch) {
        o.reason = "patch_no_color";
      } else {
        o.patch = patch;
        if (patch->coverage < args.min_coverage) {
          o.reason = "patch_low_coverage";
        } else {
          const float d = std::fabs(tpl_stats->hue - patch->hue);
          const float delta = std::min(d, 360.0f - d);
          o.hue_delta = delta;
          if (delta <= args.max_hue_delta) {
            o.reason = "ok";
            o.passed = true;
          } else {
            o.reason = "hue_delta";
          }
        }
      }
    }
    if (!first) first = o;
    if (o.passed && (!best_pass || c.score > best_pass->candidate->score)) best_pass = o;
  }

  if (best_pass) {
    verdict.chosen = *best_pass->candidate;
    verdict.outcome = std::move(best_pass);
    return verdict;
  }
  if (first) {
    verdict.outcome = std::move(first);
  } else {
    ColorGateOutcome o = base;
    o.applied = true;
    o.template_stats = tpl_stats;
    o.reason = "no_candidate";
    o.candidate = ranked.front();
    verdict.outcome = std::move(o);
  }
  verdict.outcome->passed = false;
  verdict.error = std::string(kLocateColorMismatch);
  return verdict;
}

}  // namespace tools::builtins::locate_target
