#include "tools/builtins/locate_target.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/utf8.h"
#include "config/config_file.h"
#include "json/json.h"
#include "screen/capture.h"
#include "tools/builtins/file_scope.h"
#include "trace/trace.h"

namespace tools::builtins {

namespace locate_target {

std::expected<LocateArgs, LocateArgsError> parse_locate_args(const Json& args) {
  auto refuse = [](std::string_view code) {
    return std::unexpected(LocateArgsError{std::string(code), {}});
  };
  LocateArgs out;
  if (const Json* m = member(args, "mode"); m != nullptr && m->is_string())
    out.mode = m->get<std::string>();

  const Json* image = member(args, "image_ref");
  if (image == nullptr || !image->is_string()) return refuse(kMissingImageRef);
  out.image_ref = image->get<std::string>();

  const Json* tpl = member(args, "template_id");
  if (tpl == nullptr || !tpl->is_string()) return refuse("MISSING_TEMPLATE_ID");
  out.template_id = tpl->get<std::string>();

  if (const Json* t = member(args, "threshold"); t != nullptr && t->is_number()) {
    const float v = static_cast<float>(t->get<double>());
    if (!(v >= 0.0f && v <= 1.0f)) return refuse("INVALID_THRESHOLD");
    out.threshold = v;
  } else {
    const float configured = pavro::config::runtime_locate_threshold_from_config();
    out.threshold = configured >= 0.0f && configured <= 1.0f ? configured : 0.75f;
  }

  if (const Json* m = member(args, "max_results"))
    if (auto n = pavro::json::from_value<std::uint64_t>(*m))
      out.max_results = static_cast<std::uint32_t>(*n);

  if (const Json* o = member(args, "offset"); o != nullptr && o->is_object()) {
    out.offset_present = true;
    // A member that is not an integer moves nothing; one beyond the 32-bit range is refused
    // rather than cut to its low bits.
    for (auto [key, name, value] :
         {std::tuple{"dx", "offset.dx", &out.dx}, std::tuple{"dy", "offset.dy", &out.dy}}) {
      auto v = coordinate_argument(*o, key, name);
      if (!v && v.error().out_of_range)
        return std::unexpected(LocateArgsError{std::string(kInvalidParams), v.error().message});
      *value = v.value_or(0);
    }
  }

  auto gate = parse_color_gate(member(args, "color_gate"));
  if (!gate) return refuse(gate.error());
  out.color_gate = *gate;
  return out;
}

std::expected<std::filesystem::path, std::string> resolve_template_path(
    std::string_view template_id) {
  return file_scope::template_file(template_id);
}

Json base_diagnostics(const LocateArgs& a) {
  return Json{{"method", "opencv.native"},
              {"threshold", a.threshold},
              {"coord_space", "screen"},
              {"offset_applied", a.offset_present ? Json{{"x", a.dx}, {"y", a.dy}} : Json(nullptr)},
              {"image", {{"ref", a.image_ref}}},
              {"template", {{"id", a.template_id}}}};
}

namespace {

Json entry_json(float score, float scale, std::int32_t x, std::int32_t y, std::int32_t w,
                std::int32_t h) {
  return Json{{"score", score}, {"scale", scale}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

}  // namespace

Json build_diagnostics(const LocateArgs& a, const perception::OpenCvMatch& m,
                       const std::optional<LocateCandidate>& selected,
                       const std::optional<Json>& color_gate) {
  Json d = base_diagnostics(a);
  d["best"] = entry_json(m.best_score, m.best_scale, m.best_x, m.best_y, m.best_w, m.best_h);
  Json scales = Json::array();
  for (float s : m.tried_scales) scales.push_back(s);
  d["scales_tried"] = std::move(scales);
  Json topk = Json::array();
  for (const auto& c : m.topk) topk.push_back(entry_json(c.score, c.scale, c.x, c.y, c.w, c.h));
  d["topk"] = std::move(topk);
  d["image"] = {{"ref", a.image_ref}, {"w", m.haystack_w}, {"h", m.haystack_h}};
  d["template"] = {{"id", a.template_id}, {"w", m.template_w}, {"h", m.template_h}};
  if (selected) d["selected"] = color_gate_candidate_payload(*selected);
  if (color_gate) d["color_gate"] = *color_gate;
  return d;
}

std::vector<LocateCandidate> rank_candidates(const perception::OpenCvMatch& m) {
  std::vector<LocateCandidate> list;
  list.push_back({"best", m.best_x, m.best_y, m.best_w, m.best_h, m.best_score, m.best_scale});
  for (const auto& c : m.topk) {
    const bool known = std::any_of(list.begin(), list.end(), [&](const LocateCandidate& k) {
      return k.x == c.x && k.y == c.y && k.w == c.w && k.h == c.h;
    });
    if (!known) list.push_back({"topk", c.x, c.y, c.w, c.h, c.score, c.scale});
  }
  std::erase_if(list, [](const LocateCandidate& c) { return !std::isfinite(c.score); });
  std::stable_sort(
      list.begin(), list.end(),
      [](const LocateCandidate& a, const LocateCandidate& b) { return a.score > b.score; });
  return list;
}

}  // namespace locate_target

using namespace locate_target;

ToolSchema LocateTargetTool::schema() const {
  return {
      "locate_target", "Locate target region and return window-relative coordinates",
      Json{{"type", "object"},
           {"properties",
            {{"mode",
              {{"type", "string"},
               {"description", "Locate mode"},
               {"enum", {"template", "anchor"}},
               {"default", "template"}}},
             {"image_ref", {{"type", "string"}, {"description", "Image file path"}}},
             {"template_id", {{"type", "string"}, {"description", "Template id or file path"}}},
             {"threshold",
              {{"type", "number"},
               {"description", "Confidence threshold"},
               {"minimum", 0.0},
               {"maximum", 1.0},
               {"default", 0.75}}},
             {"max_results",
              {{"type", "number"}, {"description", "Max results"}, {"minimum", 1}, {"default", 1}}},
             {"offset",
              {{"type", "object"},
               {"description", "Coordinate offset applied to results"},
               {"properties", {{"dx", {{"type", "number"}}}, {"dy", {{"type", "number"}}}}}}},
             {"color_gate",
              {{"type", "object"},
               {"description", "Color consistency gate (optional)"},
               {"properties",
                {{"enabled", {{"type", "boolean"}}},
                 {"max_hue_delta", {{"type", "number"}}},
                 {"min_saturation", {{"type", "number"}}},
                 {"min_value", {{"type", "number"}}},
                 {"min_coverage", {{"type", "number"}}}}}}}}},
           {"required", {"mode", "image_ref", "template_id"}}}};
}

ToolResult LocateTargetTool::invoke(const ToolContext& ctx, Json args) const {
  Stopwatch watch(platform_.get().clock());
  const std::optional<std::string_view> step_id =
      ctx.step_id ? std::optional<std::string_view>(*ctx.step_id) : std::nullopt;
  trace::emit_tool_event_with_session_id(ctx.session_id, ctx.run_id, false, 0, step_id,
                                         Json{{"name", "locate_target"}, {"args", args}});

  auto parsed = parse_locate_args(args);
  args = nullptr;
  if (!parsed) {
    const std::uint64_t ms = watch.elapsed_ms();
    trace::emit_tool_event_with_session_id(ctx.session_id, ctx.run_id, true, 0, step_id,
                                           Json{{"name", "locate_target"},
                                                {"success", false},
                                                {"error_code", parsed.error().code},
                                                {"latency_ms", ms}});
    return ToolResult::refuse(parsed.error().code, parsed.error().message, ms);
  }
  const LocateArgs& a = *parsed;

  // A failure after the arguments were accepted: scores and diagnostics go with it.
  auto fail = [&](std::string code, std::optional<float> best_score,
                  std::optional<float> best_scale, Json diagnostics) {
    Json data = {{"debug",
                  {{"best_score", best_score ? Json(*best_score) : Json(nullptr)},
                   {"best_scale", best_scale ? Json(*best_scale) : Json(nullptr)}}},
                 {"diagnostics", std::move(diagnostics)}};
    const std::uint64_t ms = watch.elapsed_ms();
    trace::emit_tool_event_with_session_id(ctx.session_id, ctx.run_id, true, 0, step_id,
                                           Json{{"name", "locate_target"},
                                                {"success", false},
                                                {"error_code", code},
                                                {"data", data},
                                                {"latency_ms", ms}});
    return ToolResult::fail(std::move(code), ms, std::move(data));
  };

  auto template_path = resolve_template_path(a.template_id);
  if (!template_path) return fail(template_path.error(), {}, {}, base_diagnostics(a));
  auto image_path = file_scope::readable_image(a.image_ref);
  if (!image_path) {
    return fail(image_path.error() == file_scope::ImageRefError::Outside
                    ? std::string(kImageRefInvalid)
                    : std::string(perception::kImageNotFound),
                {}, {}, base_diagnostics(a));
  }
  const std::string template_text = base::lossy_utf8(template_path->native());
  const std::string image_text = image_path->native();

  // A capture this process just wrote is matched from its pixels, which are what the file
  // decodes to; any other image is read from its file.
  const std::shared_ptr<const platform::Image> pixels = screen::captured_pixels(*image_path);
  auto matched = pixels != nullptr
                     ? perception::match_template_multi_scale(
                           pixels->data.data(), static_cast<std::int32_t>(pixels->width),
                           static_cast<std::int32_t>(pixels->height), pixels->bytes_per_row,
                           template_text, kScales)
                     : perception::match_template_multi_scale(image_text, template_text, kScales);
  if (!matched) return fail(matched.error(), {}, {}, base_diagnostics(a));
  const perception::OpenCvMatch& m = *matched;

  if (a.threshold > m.best_score)
    return fail(std::string(kLocateLowConf), m.best_score, m.best_scale,
                build_diagnostics(a, m, {}, {}));

  const std::vector<LocateCandidate> ranked = rank_candidates(m);
  if (ranked.empty())
    return fail(std::string(kLocateFailed), m.best_score, m.best_scale,
                build_diagnostics(a, m, {}, {}));

  LocateCandidate chosen = ranked.front();
  std::optional<Json> gate_json;
  if (a.color_gate.enabled) {
    ColorGateVerdict verdict =
        run_color_gate(template_text, image_text, ranked, a.threshold, a.color_gate);
    if (verdict.error) {
      if (*verdict.error == kLocateColorMismatch && verdict.outcome) {
        return fail(*verdict.error, m.best_score, m.best_scale,
                    build_diagnostics(a, m, verdict.outcome->candidate,
                                      color_gate_payload(*verdict.outcome)));
      }
      return fail(*verdict.error, m.best_score, m.best_scale, build_diagnostics(a, m, {}, {}));
    }
    chosen = verdict.chosen;
    if (verdict.outcome) gate_json = color_gate_payload(*verdict.outcome);
  }

  const std::int32_t w = chosen.w >= 2 ? chosen.w : 1;
  const std::int32_t h = chosen.h >= 2 ? chosen.h : 1;
  auto wrap_add = [](std::int32_t a0, std::int32_t b0) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a0) +
                                     static_cast<std::uint32_t>(b0));
  };
  std::int32_t px = wrap_add(chosen.x, w / 2), py = wrap_add(chosen.y, h / 2);
  perception::MatchRect rect{chosen.x, chosen.y, static_cast<std::uint32_t>(w),
                             static_cast<std::uint32_t>(h)};
  if (a.offset_present) {
    px = wrap_add(px, a.dx);
    py = wrap_add(py, a.dy);
    rect.x = wrap_add(rect.x, a.dx);
    rect.y = wrap_add(rect.y, a.dy);
  }

  Json diagnostics = build_diagnostics(a, m, chosen, gate_json);
  Json debug = {{"best_score", chosen.score}, {"best_scale", chosen.scale}};
  Json rect_json = rect;
  const std::uint64_t ms = watch.elapsed_ms();
  Json data = {{"x", px},
               {"y", py},
               {"rect", rect_json},
               {"confidence", chosen.score},
               {"method", a.mode == "anchor" ? "anchor" : "template"},
               {"image_ref", a.image_ref},
               {"debug", debug},
               {"diagnostics", diagnostics}};
  Json traced = {{"mode", a.mode},
                 {"template_id", a.template_id},
                 {"threshold", a.threshold},
                 {"image_ref", a.image_ref},
                 {"x", px},
                 {"y", py},
                 {"rect", rect_json},
                 {"confidence", chosen.score},
                 {"best_score", chosen.score},
                 {"scale_factor", chosen.scale},
                 {"debug", std::move(debug)},
                 {"diagnostics", std::move(diagnostics)}};
  trace::emit_tool_event_with_session_id(ctx.session_id, ctx.run_id, true, 0, step_id,
                                         Json{{"name", "locate_target"},
                                              {"success", true},
                                              {"data", std::move(traced)},
                                              {"latency_ms", ms}});
  return ToolResult::ok(std::move(data), ms);
}

}  // namespace tools::builtins
