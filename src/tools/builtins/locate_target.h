// "locate_target": finds a saved template inside a captured image and answers where to click
// (the centre of the best match, moved by an optional offset), with the match rectangle, its
// confidence and a diagnostics object. Matching is the multi-scale matcher at the scales
// 1.0, 0.75, 1.25, 0.5, 1.5 and 2.0; an optional colour gate (color_gate.h) checks the hue.
//
// Arguments: `image_ref` (the capture, an absolute path inside the capture or template
// folder), `template_id` (a template name or "templates/<name>" reference, resolved in the
// template folder), `mode` ("template" or "anchor"), `threshold` (0..1; default the
// configured runtime threshold), `max_results`, `offset` {dx, dy}, `color_gate`.
//
// Besides the executor's trace lines the tool logs its own "tool.invoke" ({"args", "name"})
// and "tool.result" events, always at info.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "perception/opencv_shim.h"
#include "tools/builtins/color_gate.h"
#include "tools/types.h"

namespace tools::builtins {

namespace locate_target {

inline constexpr float kScales[] = {1.0f, 0.75f, 1.25f, 0.5f, 1.5f, 2.0f};

struct LocateArgs {
  std::string mode = "template";
  std::string image_ref;
  std::string template_id;
  bool offset_present = false;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  ColorGateArgs color_gate;
  float threshold = 0.75f;
  std::uint32_t max_results = 1;
};

// Arguments refused: the code, and for some a message naming the argument and why.
struct LocateArgsError {
  std::string code;
  std::string message;
};

// Parses and checks the arguments; the first failing check answers "MISSING_IMAGE_REF",
// "MISSING_TEMPLATE_ID", "INVALID_THRESHOLD", "INVALID_PARAMS" (an offset beyond the signed
// 32-bit range) or "INVALID_COLOR_GATE".
std::expected<LocateArgs, LocateArgsError> parse_locate_args(const Json& args);

// The template file of a template id (file_scope::template_file).
std::expected<std::filesystem::path, std::string> resolve_template_path(
    std::string_view template_id);

// {"coord_space", "image", "method", "offset_applied", "template", "threshold"}.
Json base_diagnostics(const LocateArgs& args);

// The full diagnostics: the base plus "best", "scales_tried", "topk", the image's and the
// template's sizes, and "selected" / "color_gate" when given.
Json build_diagnostics(const LocateArgs& args, const perception::OpenCvMatch& match,
                       const std::optional<LocateCandidate>& selected,
                       const std::optional<Json>& color_gate);

// The best match first, then the matcher's per-scale entries whose rectangle is new; those
// with a score that is not finite dropped; sorted by score, highest first, stably.
std::vector<LocateCandidate> rank_candidates(const perception::OpenCvMatch& match);

}  // namespace locate_target

class LocateTargetTool final : public Tool {
 public:
  explicit LocateTargetTool(PlatformRef platform = {}) : platform_(std::move(platform)) {}
  std::string_view name() const override { return "locate_target"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  PlatformRef platform_;
};

}  // namespace tools::builtins
