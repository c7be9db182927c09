// The colour gate of "locate_target": template matching compares grey levels only; the gate
// adds a check that the dominant hue under a match agrees with the template's. A template
// with too little colour steps the gate aside instead of failing the call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/types.h"

namespace tools::builtins::locate_target {

// The gate settings, from the `color_gate` argument object. A member that is absent or of
// the wrong JSON type keeps its default.
struct ColorGateArgs {
  bool enabled = false;
  float max_hue_delta = 20.0f;  // degrees, 0..180
  float min_saturation = 0.2f;  // 0..1
  float min_value = 0.2f;       // 0..1
  float min_coverage = 0.1f;    // 0..1
};

// Reads and validates the settings (whether or not the gate is enabled): a value that is
// not finite as a 32-bit float or lies outside its range is "INVALID_COLOR_GATE".
std::expected<ColorGateArgs, std::string> parse_color_gate(const Json* value);

// An 8-bit RGBA image, rows from the top, 4 * width bytes each.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct PixelRect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

struct ColorStats {
  float hue = 0;         // degrees 0..360: circular mean of coloured hues, weighted by S * V
  float saturation = 0;  // mean over coloured pixels
  float value = 0;       // mean over coloured pixels
  float coverage = 0;    // coloured / opaque pixels
};

// Statistics of the whole image or of `rect` (which must lie wholly inside it). Pixels with
// alpha below 16 are skipped; a pixel is coloured when S >= min_saturation and
// V >= min_value. None for an empty region, or one without opaque or coloured pixels.
std::optional<ColorStats> compute_color_stats(const RgbaImage& image,
                                              const std::optional<PixelRect>& rect,
                                              float min_saturation, float min_value);

// One ranked match rectangle (image pixels, the template's scaled size).
struct LocateCandidate {
  std::string source;  // "best" or "topk"
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  float score = 0;
  float scale = 0;
};

struct ColorGateOutcome {
  std::optional<float> hue_delta;
  std::string reason;
  std::optional<LocateCandidate> candidate;
  std::optional<ColorStats> template_stats;
  std::optional<ColorStats> patch;
  ColorGateArgs settings;
  bool enabled = true;
  bool applied = false;
  bool passed = false;
};

Json color_stats_payload(const ColorStats& stats);
Json color_gate_candidate_payload(const LocateCandidate& candidate);
Json color_gate_payload(const ColorGateOutcome& outcome);

// Reads an image file as RGBA: "IMAGE_NOT_FOUND" when nothing exists at the path,
// "IMAGE_TOO_LARGE" when its header declares more than perception::kMaxImagePixels pixels,
// "IMAGE_OPEN_FAILED" when it cannot be opened or decoded.
std::expected<RgbaImage, std::string> load_image_rgba(const std::string& path);

// What the gate decided.
struct ColorGateVerdict {
  // The candidate the call goes on with (meaningful when `error` is empty).
  LocateCandidate chosen;
  // The verdict to report; absent for the read failures, which report none.
  std::optional<ColorGateOutcome> outcome;
  // "TEMPLATE_NOT_FOUND", "TEMPLATE_TOO_LARGE", "IMAGE_NOT_FOUND", "IMAGE_TOO_LARGE",
  // "IMAGE_OPEN_FAILED" or "LOCATE_COLOR_MISMATCH".
  std::optional<std::string> error;
};

// Runs the enabled gate over the ranked candidates (never empty). `template_path` and
// `image_path` are files already checked to lie in the allowed folders.
ColorGateVerdict run_color_gate(const std::string& template_path, const std::string& image_path,
                                const std::vector<LocateCandidate>& ranked, float threshold,
                                const ColorGateArgs& args);

}  // namespace tools::builtins::locate_target
