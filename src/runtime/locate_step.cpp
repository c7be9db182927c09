#include "runtime/locate_step.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/utf8.h"
#include "perception/match_ahead.h"
#include "runtime/numeric.h"
#include "tools/builtins/file_scope.h"
#include "tools/builtins/locate_target.h"
#include "tools/errors.h"

namespace runtime {

namespace fs = std::filesystem;
using perception::MatchRect;

std::size_t TopkKeyHash::operator()(const TopkKey& k) const noexcept {
  std::size_t h = std::hash<std::int64_t>{}((static_cast<std::int64_t>(k.rect.x) << 32) ^
                                            static_cast<std::uint32_t>(k.rect.y));
  h ^= std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(k.rect.w) << 32) | k.rect.h) +
       0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::size_t>{}(k.variant_index) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

std::optional<std::size_t> LocateOutcome::rank_of(const MatchRect& rect,
                                                  std::size_t variant_index) const {
  auto it = topk_rank.find(TopkKey{rect, variant_index});
  if (it == topk_rank.end()) return std::nullopt;
  return it->second;
}

Json match_rect_json(const MatchRect& r) {
  Json j = Json::object();
  j["x"] = r.x;
  j["y"] = r.y;
  j["w"] = r.w;
  j["h"] = r.h;
  return j;
}

Json locate_result_json(const LocateResult& r) {
  Json j = Json::object();
  j["x"] = r.x;
  j["y"] = r.y;
  j["confidence"] = float_json(r.confidence);
  j["rect"] = match_rect_json(r.rect);
  j["best_score"] = float_json(r.best_score);
  j["scale_factor"] = float_json(r.scale_factor);
  return j;
}

Json variant_summary_json(const VariantLocateSummary& s) {
  Json cands = Json::array();
  for (const auto& c : s.candidates) cands.push_back(locate_result_json(c));
  Json j = Json::object();
  j["variant_index"] = s.variant_index;
  j["variant_ref"] = s.variant_ref;
  j["candidates_count"] = s.candidates.size();
  j["topk_len"] = s.topk_len;
  j["candidates"] = std::move(cands);
  return j;
}

namespace {

// An integer within the signed 64-bit range, as its low 32 bits read as a signed number.
std::optional<std::int32_t> read_i32(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
  }
  if (v.is_number_integer())
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.get<std::int64_t>()));
  return std::nullopt;
}

// A non-negative integer, saturated to 32 bits.
std::optional<std::uint32_t> read_u32(const Json& v) {
  if (v.is_number_unsigned())
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), UINT32_MAX));
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(i, UINT32_MAX));
  }
  return std::nullopt;
}

const Json* get(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<double> number_at(const Json& obj, std::string_view key) {
  const Json* v = get(obj, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Image pixels back to screen points for one axis.
struct Axis {
  float s = 1.0F;
  std::int32_t offset = 0;

  bool scaled() const { return std::isfinite(s) && s > 0.0F && std::fabs(s - 1.0F) > FLT_EPSILON; }
  std::int32_t coord(std::int32_t v) const {
    if (!scaled()) return v;
    const float q = static_cast<float>(sat_sub(v, offset)) / s;
    return sat_add(offset, round_to_i32(static_cast<double>(q)));
  }
  std::uint32_t size(std::uint32_t n) const {
    if (!scaled()) return std::max<std::uint32_t>(n, 1);
    const float q = static_cast<float>(n) / s;
    return std::max<std::uint32_t>(1, round_to_u32(static_cast<double>(q)));
  }
};

float snap_scale(float s) {
  if (!std::isfinite(s) || s < 1.0F || std::fabs(s - 1.0F) < 0.15F) return 1.0F;
  return s;
}

struct ReadRect {
  std::int32_t x, y;
  std::uint32_t w, h;
};

std::optional<ReadRect> read_rect(const Json* obj) {
  if (obj == nullptr || !obj->is_object()) return std::nullopt;
  auto x = number_at(*obj, "x"), y = number_at(*obj, "y"), w = number_at(*obj, "w"),
       h = number_at(*obj, "h");
  if (!x || !y || !w || !h) return std::nullopt;
  return ReadRect{round_to_i32(*x), round_to_i32(*y), *w > 0 ? round_to_u32(*w) : 1U,
                  *h > 0 ? round_to_u32(*h) : 1U};
}

std::optional<double> first_number(
    std::initializer_list<std::pair<const Json*, std::string_view>> places) {
  for (const auto& [obj, key] : places) {
    if (obj == nullptr) continue;
    if (auto n = number_at(*obj, key)) return n;
  }
  return std::nullopt;
}

}  // namespace

namespace orchestrator {

StepResult<LocateOutcome> execute_locate_target(RunContext& run, const AttemptContext& ctx,
                                                const std::string& image_ref,
                                                const Rect& capture_rect, float threshold) {
  const RuntimeTaskSpec& spec = run.spec();

  // 1. The variants.
  std::vector<TemplateVariant> variants = spec.template_variants;
  if (variants.empty()) {
    auto ref = resolve_template_ref(spec.template_id);
    if (!ref) return std::unexpected(ref.error());
    TemplateVariant v;
    v.template_ref = *ref;
    variants.push_back(std::move(v));
  }

  // 2. The step trace.
  Json payload = Json::object();
  payload["step"] = "LocateTarget";
  payload["phase"] = "LocateTarget";
  payload["mode"] = std::string(spec.mode_text());
  payload["locate_coord_space"] = "screen";
  payload["effective_threshold"] = float_json(threshold);
  put_context(payload, ctx);
  payload["variants_considered"] = variants.size();
  if (spec.template_set_id) payload["template_set_id"] = *spec.template_set_id;
  emit::step(run, 0, payload);
  run.traces().push("runtime.step", "locate_target", std::move(payload));

  // 3. Offset, scale basis, colour check.
  std::int32_t off_x = capture_rect.x;
  std::int32_t off_y = capture_rect.y;
  if (spec.anchor_mode && spec.anchor) {
    off_x = sat_add(off_x, spec.anchor->x);
    off_y = sat_add(off_y, spec.anchor->y);
  }
  const bool scale_basis = capture_rect.w > 0 && capture_rect.h > 0;
  std::optional<Json> color_gate;
  if (spec.color_gate && spec.color_gate->enabled) {
    color_gate = Json{{"enabled", true},
                      {"max_hue_delta", float_json(spec.color_gate->max_hue_delta)},
                      {"min_saturation", float_json(spec.color_gate->min_saturation)},
                      {"min_value", float_json(spec.color_gate->min_value)},
                      {"min_coverage", float_json(spec.color_gate->min_coverage)}};
  }

  LocateOutcome out;
  std::optional<std::string> last_error;
  const auto record_failure = [&](std::string name, std::size_t i, std::string code) {
    out.variant_summaries.push_back(VariantLocateSummary{std::move(name), {}, i, 0});
    last_error = std::move(code);
  };

  // 4. Each variant.
  for (std::size_t i = 0; i < variants.size(); ++i) {
    auto resolved = resolve_template_ref(variants[i].template_ref);
    if (!resolved) {
      record_failure(variants[i].template_ref, i, runtime_error_reason(resolved.error()));
      continue;
    }
    // Only files inside the template folder: the tool resolves the reference the same way.
    if (auto file = tools::builtins::file_scope::template_file(*resolved); !file) {
      record_failure(*resolved, i, file.error());
      continue;
    }

    Json args = Json::object();
    args["mode"] = std::string(spec.mode_text());
    args["image_ref"] = image_ref;
    args["template_id"] = *resolved;
    args["max_results"] = 3;
    if (std::isfinite(threshold)) args["threshold"] = static_cast<double>(threshold);
    if (color_gate) args["color_gate"] = *color_gate;
    args["offset"] = {{"dx", off_x}, {"dy", off_y}};
    emit::ui(run, "tool.invoke", "info", Json{{"tool", "locate_target"}, {"args", args}});

    tools::ToolResult result = run.invoke_tool("locate_target", std::nullopt, std::move(args));

    if (run.stop_requested()) {
      emit::ui(run, "tool.result", "warn",
               Json{{"tool", "locate_target"},
                    {"success", false},
                    {"error_code", "ABORTED"},
                    {"latency_ms", result.latency_ms},
                    {"data", Json{{"executed", true}}}});
      return std::unexpected(RuntimeError::stopped_by_user());
    }
    emit::ui_tool_result(run, "locate_target", result);

    if (!result.success) {
      record_failure(*resolved, i, result.error_code.value_or(std::string(tools::kLocateFailed)));
      continue;
    }

    const Json& data = result.data;
    const Json* diagnostics = get(data, "diagnostics");

    float sx = 1.0F, sy = 1.0F;
    if (scale_basis) {
      const Json* image = diagnostics ? get(*diagnostics, "image") : nullptr;
      const double iw = image ? number_at(*image, "w").value_or(0.0) : 0.0;
      const double ih = image ? number_at(*image, "h").value_or(0.0) : 0.0;
      if (iw > 0 && ih > 0) {
        sx = snap_scale(static_cast<float>(iw) / static_cast<float>(capture_rect.w));
        sy = snap_scale(static_cast<float>(ih) / static_cast<float>(capture_rect.h));
      }
    }
    const Axis ax{sx, off_x};
    const Axis ay{sy, off_y};

    const auto fail_call = [](std::string_view code) {
      return std::unexpected(RuntimeError::locate_failed(std::string(code)));
    };
    const Json* jx = get(data, "x");
    auto px = jx ? read_i32(*jx) : std::nullopt;
    if (!px) return fail_call(tools::kMissingX);
    const Json* jy = get(data, "y");
    auto py = jy ? read_i32(*jy) : std::nullopt;
    if (!py) return fail_call(tools::kMissingY);
    const Json* jc = get(data, "confidence");
    if (jc == nullptr || !jc->is_number()) return fail_call("MISSING_CONFIDENCE");
    const float confidence = static_cast<float>(jc->get<double>());
    const Json* jr = get(data, "rect");
    if (jr == nullptr || !jr->is_object()) return fail_call("MISSING_RECT");
    const Json* jrx = get(*jr, "x");
    auto rx = jrx ? read_i32(*jrx) : std::nullopt;
    if (!rx) return fail_call("MISSING_RECT_X");
    const Json* jry = get(*jr, "y");
    auto ry = jry ? read_i32(*jry) : std::nullopt;
    if (!ry) return fail_call("MISSING_RECT_Y");
    const Json* jrw = get(*jr, "w");
    auto rw = jrw ? read_u32(*jrw) : std::nullopt;
    if (!rw) return fail_call("MISSING_RECT_W");
    const Json* jrh = get(*jr, "h");
    auto rh = jrh ? read_u32(*jrh) : std::nullopt;
    if (!rh) return fail_call("MISSING_RECT_H");

    LocateResult primary;
    primary.rect = MatchRect{ax.coord(*rx), ay.coord(*ry), ax.size(*rw), ay.size(*rh)};
    primary.x = ax.coord(*px);
    primary.y = ay.coord(*py);
    primary.confidence = confidence;
    primary.best_score =
        static_cast<float>(number_at(data, "best_score").value_or(static_cast<double>(confidence)));
    primary.scale_factor = static_cast<float>(number_at(data, "scale_factor").value_or(1.0));

    CandidateMeta primary_meta{*resolved, i, false, std::nullopt};
    if (const Json* gate = diagnostics ? get(*diagnostics, "color_gate") : nullptr;
        gate && gate->is_object()) {
      if (const Json* passed = get(*gate, "passed"); passed && passed->is_boolean()) {
        primary_meta.color_gate_passed = passed->get<bool>();
      }
      if (const Json* reason = get(*gate, "reason"); reason && reason->is_string()) {
        primary_meta.color_gate_fallback = reason->get<std::string>() == "mac_color_gate_fallback";
      }
    }

    if (threshold > confidence) {
      record_failure(*resolved, i, std::string(tools::kLocateLowConf));
      continue;
    }

    std::vector<LocateResult> list{primary};
    std::size_t usable = 0;
    const Json* topk = diagnostics ? get(*diagnostics, "topk") : nullptr;
    if (topk != nullptr && topk->is_array()) {
      for (std::size_t k = 0; k < topk->size(); ++k) {
        const Json& e = (*topk)[k];
        auto score = first_number({{&e, "confidence"}, {&e, "score"}, {&e, "best_score"}});
        if (!score) continue;
        std::optional<double> scale = first_number({{&e, "scale"}, {&e, "scale_factor"}});
        const Json* loc = get(e, "loc");
        std::optional<ReadRect> rect = read_rect(get(e, "rect"));
        if (!rect) rect = read_rect(&e);
        if (!rect) rect = read_rect(loc);
        const Json* center = get(e, "center");
        auto fx = first_number({{&e, "x"}, {loc, "x"}});
        auto fy = first_number({{&e, "y"}, {loc, "y"}});
        auto cx = first_number(
            {{&e, "center_x"}, {&e, "cx"}, {center, "x"}, {loc, "center_x"}, {loc, "cx"}});
        auto cy = first_number(
            {{&e, "center_y"}, {&e, "cy"}, {center, "y"}, {loc, "center_y"}, {loc, "cy"}});
        std::optional<std::int32_t> x, y;
        if (cx)
          x = round_to_i32(*cx);
        else if (rect)
          x = sat_add(rect->x, static_cast<std::int32_t>(rect->w / 2));
        else if (fx)
          x = round_to_i32(*fx);
        if (cy)
          y = round_to_i32(*cy);
        else if (rect)
          y = sat_add(rect->y, static_cast<std::int32_t>(rect->h / 2));
        else if (fy)
          y = round_to_i32(*fy);
        if (!x || !y) continue;
        ++usable;
        if (!rect) rect = ReadRect{*x, *y, 1, 1};

        LocateResult c;
        c.rect = MatchRect{ax.coord(sat_add(rect->x, off_x)), ay.coord(sat_add(rect->y, off_y)),
                           ax.size(rect->w), ay.size(rect->h)};
        c.x = ax.coord(sat_add(*x, off_x));
        c.y = ay.coord(sat_add(*y, off_y));
        c.confidence = static_cast<float>(*score);
        c.best_score = c.confidence;
        c.scale_factor = scale ? static_cast<float>(*scale) : 1.0F;

        out.topk_rank.try_emplace(TopkKey{c.rect, i}, k);
        const bool dup = std::any_of(list.begin(), list.end(),
                                     [&](const LocateResult& o) { return o.rect == c.rect; });
        if (!dup) list.push_back(c);
      }
    }
    const std::size_t topk_len = usable > 0 ? topk->size() : 0;

    for (std::size_t n = 0; n < list.size(); ++n) {
      out.candidates.push_back(list[n]);
      out.candidate_meta.push_back(n == 0 ? primary_meta
                                          : CandidateMeta{*resolved, i, false, std::nullopt});
    }
    out.variant_summaries.push_back(VariantLocateSummary{*resolved, std::move(list), i, topk_len});
    out.topk_total = out.topk_total > std::numeric_limits<std::size_t>::max() - topk_len
                         ? std::numeric_limits<std::size_t>::max()
                         : out.topk_total + topk_len;
    last_error.reset();
  }

  // 5. End.
  if (out.candidates.empty())
    return std::unexpected(
        RuntimeError::locate_failed(last_error.value_or(std::string(tools::kLocateFailed))));
  return out;
}

void match_templates_ahead(const RunContext& run,
                           const std::shared_ptr<const platform::Image>& pixels) {
  if (pixels == nullptr || pixels->data.empty()) return;
  const RuntimeTaskSpec& spec = run.spec();
  std::vector<std::string> refs;
  for (const TemplateVariant& v : spec.template_variants) refs.push_back(v.template_ref);
  if (refs.empty()) refs.push_back(spec.template_id);
  const std::vector<float> scales(std::begin(tools::builtins::locate_target::kScales),
                                  std::end(tools::builtins::locate_target::kScales));
  for (const std::string& ref : refs) {
    auto resolved = resolve_template_ref(ref);
    if (!resolved) continue;
    // The path exactly as the locate tool resolves and spells it.
    auto file = tools::builtins::file_scope::template_file(*resolved);
    if (!file) continue;
    perception::match_ahead(pixels, pixels->data.data(), static_cast<std::int32_t>(pixels->width),
                            static_cast<std::int32_t>(pixels->height), pixels->bytes_per_row,
                            base::lossy_utf8(file->native()), scales);
  }
}

bool is_miss_code(const RuntimeError& e) {
  return e.kind == RuntimeErrorKind::LocateFailed &&
         (e.text == tools::kLocateFailed || e.text == tools::kLocateLowConf ||
          e.text == tools::kLocateColorMismatch);
}

}  // namespace orchestrator
}  // namespace runtime
